// LoadJsonFile: parses a service file that must be a regular file, without ever waiting on a
// FIFO or reading a directory.
#include <fcntl.h>
#include <json-c/json_util.h>
#include <sys/stat.h>

#include "vlib_servicecfg_internal.h"

namespace vela::servicecfg {

UniqueJson LoadJsonFile(const char *path, LoadResult *result) {
    UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd) {
        // A regular file that cannot be opened counts as unreadable, anything else as missing.
        const bool regular = stat(path, &status) == 0 && S_ISREG(status.st_mode);
        *result = regular ? LoadResult::kNotJson : LoadResult::kNotFile;
        return UniqueJson();
    }
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *result = LoadResult::kNotFile;
        return UniqueJson();
    }
    UniqueJson doc(json_object_from_fd(fd.get()));
    *result = doc ? LoadResult::kOk : LoadResult::kNotJson;
    return doc;
}

}  // namespace vela::servicecfg
