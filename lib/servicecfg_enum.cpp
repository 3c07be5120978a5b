// VELAServiceCfgEnum: lists the full paths of the base service files that pass the key check and
// moves those that fail it into the error folder.
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_enum";

constexpr int kWorkListSize = 1024;
// Longest base file path taken; a longer one could not be named by the listed paths.
constexpr size_t kMaxPath = 255;
constexpr mode_t kErrorDirMode = 0755;

bool IsServiceFileName(std::string_view name) {
    return name.ends_with(vela::servicecfg::kFileSuffix);
}

// Moves a base file that failed the check into the error folder, under its own name.
void MoveAside(const std::string &path, const std::string &name) {
    using vela::servicecfg::kErrorDir;
    if (VELAFSMkdirP(kErrorDir, nullptr, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                     kErrorDirMode) != 0) {
        VLOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", kErrorDir, errno);
    }
    const std::string target = std::string(kErrorDir) + "/" + name;
    if (rename(path.c_str(), target.c_str()) != 0) {
        VLOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path.c_str(), target.c_str(),
             errno);
    }
}

int Enum(VLIBSzList **plist) {
    vela::UniqueSzList names(VLIBCSzListAlloc(kWorkListSize));
    if (!names) {
        return -1;
    }
    VLIBSzList *list = names.release();
    const int listed =
        VLIBCFileEnumDir(vela::servicecfg::kBaseDir, nullptr, &list, VLIB_ENUM_FILES);
    names.reset(list);
    if (listed < 0) {
        return -1;
    }
    for (int i = 0; i < names.get()->count; ++i) {
        const std::string name = VLIBCSzListGet(names.get(), i);
        if (!IsServiceFileName(name)) {
            continue;
        }
        const std::string path = std::string(vela::servicecfg::kBaseDir) + "/" + name;
        if (path.size() > kMaxPath) {
            continue;
        }
        if (VELAServiceCfgValidate(path.c_str()) != 0) {
            MoveAside(path, name);
            continue;
        }
        // A path that cannot be appended would leave the list silently short.
        if (VLIBCSzListPush(plist, path.c_str()) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int VELAServiceCfgEnum(VLIBSzList **plist) {
    if (plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return Enum(plist); });
}
