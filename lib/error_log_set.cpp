// Error word accessors and VLIBCErrLogSet: a durable one-line append that reports through the word.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vlib_error.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/error_log_set";

struct ErrorWord {
    int code = 0;
    const char *file = nullptr;
    int line = 0;
};

thread_local ErrorWord tErrorWord;

}  // namespace

extern "C" void VLIBCErrSet(int code, const char *file, int line) {
    tErrorWord = ErrorWord{code, file, line};
}

extern "C" int VLIBCErrGet(void) {
    return tErrorWord.code;
}

extern "C" const char *VLIBCErrGetFile(void) {
    return tErrorWord.file;
}

extern "C" int VLIBCErrGetLine(void) {
    return tErrorWord.line;
}

extern "C" int VLIBCErrLogSet(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    vela::UniqueFile file(fopen(path, "a+"));
    if (!file) {
        return VLIB_FAIL(VLIB_ERR_OPEN, -1);
    }
    if (fprintf(file.get(), "%s", text) < 0 || fputs("\n", file.get()) == EOF) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    // The line is written only once it is flushed and on disk: a buffered write that fails at the
    // flush (a full disk) must not be reported as written. Streams that cannot be synced (EINVAL:
    // pipes, terminals) are not a failure.
    bool durable = fflush(file.get()) == 0;
    durable = (fsync(fileno(file.get())) == 0 || errno == EINVAL) && durable;
    durable = fclose(file.release()) == 0 && durable;
    if (!durable) {
        return VLIB_FAIL(VLIB_ERR_WRITE, -1);
    }
    return 0;
}
