// VELAServiceCfgPathGet: the path of a service's base, override or runtime file. Empty names and
// names that could address a file outside the three folders are refused.
#include <cstdio>
#include <cstring>

#include "vlib_error.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_path_get";

const char *KindDir(int kind) {
    switch (kind) {
        case VELA_SERVICE_CFG_BASE:
            return vela::servicecfg::kBaseDir;
        case VELA_SERVICE_CFG_OVERRIDE:
            return vela::servicecfg::kOverrideDir;
        case VELA_SERVICE_CFG_RUNTIME:
            return vela::servicecfg::kRuntimeDir;
        default:
            return nullptr;
    }
}

// A name without '/' gives the file name NAME.cfg, which is never "." or "..": it stays in the
// folder, whatever dots it holds. An empty name names no service.
bool NameStaysInFolder(const char *name) {
    return name[0] != '\0' && strchr(name, '/') == nullptr;
}

}  // namespace

extern "C" int VELAServiceCfgPathGet(int kind, const char *name, char *buf, int size) {
    if (name == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != name");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (buf == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != buf");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (size <= 0) {
        SERVICECFG_LOG_BAD_ARGUMENT("0 < size");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const char *dir = KindDir(kind);
    if (dir == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (!NameStaysInFolder(name)) {
        SERVICECFG_LOG_BAD_ARGUMENT("'\\0' != name[0] && NULL == strchr(name, '/')");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    const int length = snprintf(buf, static_cast<size_t>(size), "%s/%s%s", dir, name,
                                vela::servicecfg::kFileSuffix);
    if (length < 0 || length >= size) {
        buf[0] = '\0';  // a cut path would name another file
        return VLIB_FAIL(VLIB_ERR_BUFFER_TOO_SMALL, -1);
    }
    return 0;
}
