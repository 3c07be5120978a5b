// VLIBCFileIsRegular: whether a path names an existing regular file, symbolic links followed.
#include <sys/stat.h>

#include "vlib_file.h"

namespace {

// Answers yes or no and records no failure.
[[maybe_unused]] constexpr char kUnit[] = "lib/file_is_regular";

}  // namespace

extern "C" int VLIBCFileIsRegular(const char *path) {
    struct stat status {};
    if (path == nullptr || stat(path, &status) != 0) {
        return 0;
    }
    return S_ISREG(status.st_mode) ? 1 : 0;
}
