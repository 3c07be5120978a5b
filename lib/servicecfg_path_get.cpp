// VELAServiceCfgPathGet: the path of a service's base, override or runtime file. Names that
// could address a file outside the three folders are refused.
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

// A name is one file name inside a folder: no '/' and no "..".
bool NameStaysInFolder(const char *name) {
    return strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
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
        SERVICECFG_LOG_BAD_ARGUMENT("no '/' or '..' in name");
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
