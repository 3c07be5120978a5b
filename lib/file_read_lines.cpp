// VLIBCFileReadLines: appends the lines of a text file to a string list in
// pieces of at most 1023 bytes; the whole file or a failure.

#include <cstdio>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_read_lines";

// A piece holds at most 1023 bytes and its terminator.
constexpr int kPieceSize = 1024;

}  // namespace

extern "C" int VLIBCFileReadLines(const char *path, VLIBSzList **plist) {
    if (path == nullptr || plist == nullptr || *plist == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    int openCode = 0;
    vela::UniqueFd fd(vela::kv::OpenFileForReading(path, &openCode));
    if (!fd) {
        return VLIB_FAIL(openCode, -1);
    }
    vela::UniqueFile file = vela::TakeFdopen(fd, "r");
    if (!file) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    char piece[kPieceSize];
    while (fgets(piece, sizeof piece, file.get()) != nullptr) {
        if (VLIBCSzListPush(plist, piece) < 0) {
            return -1;
        }
    }
    if (ferror(file.get()) != 0) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    return 0;
}
