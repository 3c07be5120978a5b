// Error word: the per-thread record (code, unit, line) of the platform library's last failure.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Codes recorded in the error word; all fit in 16 bits.
enum {
    VLIB_ERR_BUFFER_TOO_SMALL = 0x0100,
    VLIB_ERR_NO_MEMORY = 0x0200,
    VLIB_ERR_LOCK = 0x0400,
    VLIB_ERR_UNLOCK = 0x0500,
    VLIB_ERR_NO_FILE = 0x0700,
    VLIB_ERR_NOT_DIR = 0x0800,
    VLIB_ERR_OPEN = 0x0900,
    VLIB_ERR_READ = 0x0A00,
    VLIB_ERR_WRITE = 0x0B00,
    VLIB_ERR_BAD_PARAM = 0x0D00,
    VLIB_ERR_KEY_NOT_FOUND = 0x2000,
    VLIB_ERR_STAT = 0x2700,
    VLIB_ERR_RENAME = 0x2800,
    VLIB_ERR_PROGRAM = 0x2A00,
    VLIB_ERR_MKDIR = 0x3C00,
    VLIB_ERR_MALFORMED = 0x4000,
    VLIB_ERR_UNICODE = 0x8000,
    VLIB_ERR_SYSCALL = 0x8100,
    VLIB_ERR_VOLUME_LIST = 0x8300,
    VLIB_ERR_FORK = 0x9700,
    VLIB_ERR_PATH_COMPONENT = 0xA100,
    VLIB_ERR_JOIN_TOO_LONG = 0xBF00,
    VLIB_ERR_PCLOSE = 0xE300,
    VLIB_ERR_VOLUME_ROW = 0xF100,
};

// Stores code, unit name (a static string) and line for the calling thread.
void VLIBCErrSet(int code, const char *file, int line);
// The calling thread's last recorded code, 0 when nothing was recorded.
int VLIBCErrGet(void);
// The unit that recorded the code, null when nothing was recorded.
const char *VLIBCErrGetFile(void);
// The line of the failure check, 0 when nothing was recorded.
int VLIBCErrGetLine(void);

// Appends text and a line feed to path and forces it to disk. 0 on success, -1 on failure
// (0x0D00 null argument, 0x0900 open failed, 0x0B00 write failed).
int VLIBCErrLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

// Records `code` at the current line of the calling unit (which defines `kUnit`) and yields
// `result`, so a failure path reads `return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);`.
#define VLIB_FAIL(code, result) (VLIBCErrSet((code), kUnit, __LINE__), (result))

#ifdef __cplusplus
#include <new>
#include <type_traits>

namespace vela {

// The one rule for allocation failure at the C boundary: a C-facing function runs the part of its
// work that allocates through this helper, so std::bad_alloc never crosses `extern "C"`. An
// allocation failure yields `failure` (the function's documented failure result) with 0x0200
// recorded for `unit` at `line`; with a null `unit` nothing is recorded (logging, which must not
// disturb the error word it reports). Use it through VLIB_GUARD_ALLOC.
template <class Result, class Work>
Result GuardAlloc(const char *unit, int line, Result failure, Work &&work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        if (unit != nullptr) {
            VLIBCErrSet(VLIB_ERR_NO_MEMORY, unit, line);
        }
        return failure;
    }
}
// For work without a result: an allocation failure ends it.
template <class Work>
void GuardAllocVoid(const char *unit, int line, Work &&work) noexcept {
    GuardAlloc(unit, line, 0, [&work] {
        work();
        return 0;
    });
}

}  // namespace vela

// `return VLIB_GUARD_ALLOC(-1, [&] { return EnumDir(dir, pattern, plist, flags); });` in a unit
// that defines `kUnit`.
#define VLIB_GUARD_ALLOC(failure, work) ::vela::GuardAlloc(kUnit, __LINE__, (failure), (work))
#define VLIB_GUARD_ALLOC_VOID(work) ::vela::GuardAllocVoid(kUnit, __LINE__, (work))
#endif
