// VELAServiceCfgConfigInfoSet: writes one list member, chosen by a mask of the
// configuration-info table, into a service's override or runtime file (only that file is read
// and written), or removes it.
#include <json-c/json_object.h>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_config_info_set";

// Adds `value` to `object` as `key`, taking over the reference; false (and the reference
// dropped) when memory runs out.
bool AddMember(json_object *object, const char *key, vela::UniqueJson value) {
    if (!value || json_object_object_add(object, key, value.get()) != 0) {
        return false;
    }
    (void)value.release();
    return true;
}

// The object of `doc` that holds the row's member: the document itself, or its member `inside`,
// put in as a new empty object when it is absent or not an object. Null when memory runs out.
json_object *Container(json_object *doc, const char *inside) {
    if (inside == nullptr) {
        return doc;
    }
    json_object *container = nullptr;
    if (json_object_object_get_ex(doc, inside, &container) &&
        json_object_is_type(container, json_type_object)) {
        return container;
    }
    vela::UniqueJson fresh(json_object_new_object());
    container = fresh.get();
    return AddMember(doc, inside, std::move(fresh)) ? container : nullptr;
}

// A new array of the list's strings in list order; null when memory runs out.
vela::UniqueJson ArrayOf(const VLIBSzList *list) {
    vela::UniqueJson array(json_object_new_array());
    for (int i = 0; array && i < list->count; ++i) {
        vela::UniqueJson text(json_object_new_string(VLIBCSzListGet(list, i)));
        if (!text || json_object_array_add(array.get(), text.get()) != 0) {
            return vela::UniqueJson();
        }
        (void)text.release();
    }
    return array;
}

}  // namespace

extern "C" int VELAServiceCfgConfigInfoSet(const char *name, int mask, const VLIBSzList *list) {
    if (name == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const vela::servicecfg::ConfigInfoRow *row = vela::servicecfg::ConfigInfoRowFind(mask);
    if (row == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const vela::UniqueJson doc(VELAServiceCfgRootObjectGetByType(name, row->kind));
    if (!doc) {
        VLOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(doc.get(), json_type_object)) {
        return VLIB_FAIL(VLIB_ERR_MALFORMED, -1);
    }
    json_object *container = Container(doc.get(), row->inside);
    if (container == nullptr) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    json_object_object_del(container, row->member);
    if (list != nullptr && list->count > 0 && !AddMember(container, row->member, ArrayOf(list))) {
        return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
    }
    return VELAServiceCfgRootObjectSet(name, doc.get(), row->kind) != 0 ? -1 : 0;
}
