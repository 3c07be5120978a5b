// VELAServiceCfgRootObjectGet: a service's effective document, the base overlaid by the override
// and then the runtime document, top-level members replaced whole.
#include <json-c/json_object.h>
#include <json-c/linkhash.h>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_root_object_get";

// Puts every top-level member of `overlay` into `base` in place of a member of the same name
// (nested objects are not merged). False when memory runs out.
bool Overlay(json_object *base, json_object *overlay) {
    for (const lh_entry *entry = json_object_get_object(overlay)->head; entry != nullptr;
         entry = entry->next) {
        const char *key = static_cast<const char *>(lh_entry_k(entry));
        json_object *value = static_cast<json_object *>(lh_entry_v(entry));
        if (json_object_object_add(base, key, json_object_get(value)) != 0) {
            json_object_put(value);  // the reference taken above was not handed over
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" json_object *VELAServiceCfgRootObjectGet(const char *name) {
    if (name == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != name");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    vela::UniqueJson base(VELAServiceCfgRootObjectGetByType(name, VELA_SERVICE_CFG_BASE));
    if (!base) {
        return nullptr;
    }
    for (const int kind : {VELA_SERVICE_CFG_OVERRIDE, VELA_SERVICE_CFG_RUNTIME}) {
        const vela::UniqueJson overlay(VELAServiceCfgRootObjectGetByType(name, kind));
        if (overlay && !Overlay(base.get(), overlay.get())) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
        }
    }
    return base.release();
}
