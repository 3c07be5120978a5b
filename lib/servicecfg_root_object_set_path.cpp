// VELAServiceCfgRootObjectSetPath: replaces a service file by a document, atomically: the file
// afterwards is either the complete new document (mode 0644) or the old file, never a part.
#include <json-c/json_object.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vlib_error.h"
#include "vlib_file_internal.h"
#include "vlib_log.h"
#include "vlib_servicecfg.h"
#include "vlib_servicecfg_internal.h"

namespace {

constexpr char kUnit[] = "lib/servicecfg_root_object_set_path";

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

// The folder part of `path`: "." for a bare name, "/" for a file in the root.
std::string DirName(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int SetPath(const char *path, json_object *doc) {
    std::string dir;
    if (!VLIB_GUARD_ALLOC(false, [&] {
            dir = DirName(path);
            return true;
        })) {
        VLOG(LOG_ERR, "faild to get dir path [%s]", path);
        return -1;
    }
    if (VELAFSMkdirP(dir.c_str(), nullptr, 1, 0, 0, kDirMode) != 0 && errno != EEXIST) {
        const int saved = errno;
        const std::string word = vela::ErrorWordText();
        errno = saved;
        VLOG(LOG_ERR, "VELAFSMkdirP(%s) failed. %s (%m)", dir.c_str(), word.c_str());
        return -1;
    }
    // Written beside the path and renamed onto it only once complete and synced; until then the
    // temporary file is removed on every way out.
    vela::kv::Replacement file;
    if (file.Begin(path, kFileMode) != 0) {
        return -1;
    }
    const char *text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    if (text == nullptr || fputs(text, file.stream()) == EOF) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    // The mode is right before the file appears under its name.
    if (fchmod(fileno(file.stream()), kFileMode) != 0) {
        VLOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", path);
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    return file.Commit();
}

}  // namespace

extern "C" int VELAServiceCfgRootObjectSetPath(const char *path, json_object *doc) {
    if (path == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != path");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    if (doc == nullptr) {
        SERVICECFG_LOG_BAD_ARGUMENT("NULL != doc");
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return SetPath(path, doc); });
}
