// VELAServiceCfgRootObjectGetByType: the document of one of a service's files. The base file must
// exist and pass the key check; a missing or unparsable overlay reads as an empty object, and an
// overlay holding JSON other than an object is deleted.
#include <json-c/json_object.h>
#include <unistd.h>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_root_object_get_by_type";

}  // namespace

extern "C" json_object *VELAServiceCfgRootObjectGetByType(const char *name, int kind) {
    using vela::servicecfg::LoadResult;
    if (name == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != name");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, nullptr);
    }
    char path[vela::servicecfg::kPathSize];
    if (VELAServiceCfgPathGet(kind, name, path, sizeof path) != 0) {
        VLOG(LOG_ERR, "Fail to get config for service [%s]", name);
        return nullptr;
    }
    LoadResult loaded;
    vela::UniqueJson doc = vela::servicecfg::LoadJsonFile(path, &loaded);
    if (loaded == LoadResult::kNotFile && kind == VELA_SERVICE_CFG_BASE) {
        VLOG(LOG_ERR, "service config for service [%s] is not exist", name);
        return VLIB_FAIL(VLIB_ERR_NO_FILE, nullptr);
    }
    if (!doc) {
        doc.reset(json_object_new_object());
        if (!doc) {
            VLOG(LOG_ERR, "Failed to create json object for service [%s]", name);
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, nullptr);
        }
    }
    const bool isObject = json_object_is_type(doc.get(), json_type_object);
    if (kind == VELA_SERVICE_CFG_BASE) {
        if (!isObject) {
            VLOG(LOG_ERR, "Incorrect object format on service [%s]", name);
            return VLIB_FAIL(VLIB_ERR_MALFORMED, nullptr);
        }
        if (VELAServiceCfgValidate(path) != 0) {
            VLOG(LOG_ERR, "Failed to validate service file [%s]", path);
            return nullptr;
        }
    } else if (!isObject) {
        VLOG(LOG_ERR, "Incorrect object format on service [%s] type [%d] config, remove", name,
             kind);
        unlink(path);
        return VLIB_FAIL(VLIB_ERR_MALFORMED, nullptr);
    }
    return doc.release();
}
