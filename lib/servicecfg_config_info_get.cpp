// VELAServiceCfgConfigInfoGet: the strings of one list member of a service's merged document,
// chosen by a mask of the configuration-info table.
#include <json-c/json_object.h>

#include "vlib_error.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_config_info_get";

}  // namespace

// Appends to *plist, skipping strings it already holds, and returns 0 on success, including when
// there is nothing to list.
extern "C" int VELAServiceCfgConfigInfoGet(const char *name, int mask, VLIBSzList **plist) {
    if (name == nullptr || plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    // The mask must equal one row's mask exactly; anything else is a bad parameter.
    const vela::servicecfg::ConfigInfoRow *row = vela::servicecfg::ConfigInfoRowFind(mask);
    if (row == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    // UniqueJson drops the merged document's reference on every return path.
    const vela::UniqueJson doc(VELAServiceCfgRootObjectGet(name));
    if (!doc) {
        return -1;
    }
    if (!json_object_is_type(doc.get(), json_type_object)) {
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    json_object *container = doc.get();
    if (row->inside != nullptr) {
        // An absent container means the service lists nothing here: success, with *plist
        // unchanged.
        if (!json_object_object_get_ex(doc.get(), row->inside, &container)) {
            return 0;
        }
        // A container present but not an object is reported as malformed rather than skipped.
        if (!json_object_is_type(container, json_type_object)) {
            return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
        }
    }
    // The appended count from VELAServiceCfgListGetFromArray is folded into 0.
    return VELAServiceCfgListGetFromArray(container, row->member, plist) < 0 ? -1 : 0;
}
