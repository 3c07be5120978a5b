// VELAServiceCfgRootObjectSet: replaces one of a service's files by a document (as
// VELAServiceCfgRootObjectSetPath does).
#include "vlib_error.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_root_object_set";

}  // namespace

extern "C" int VELAServiceCfgRootObjectSet(const char *name, json_object *doc, int kind) {
    if (name == nullptr || doc == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    char path[vela::servicecfg::kPathSize];
    if (VELAServiceCfgPathGet(kind, name, path, sizeof path) != 0) {
        return -1;
    }
    return VELAServiceCfgRootObjectSetPath(path, doc);
}
