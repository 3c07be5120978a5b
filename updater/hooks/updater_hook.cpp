// The version hook tables and their runner: every action runs in a child of its own, and only a
// clean exit with status 0 counts as success.
#include "updater/hooks/updater_hook.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_proc.h"

namespace {

constexpr char kUnit[] = "updater_hook";

// Room for the build number text and its terminator.
constexpr int kBuildNumberSize = 16;

int HookNoop(void) {
    return 0;
}

// The running system's build number; 0 (logged) when it cannot be read.
uint32_t RunningBuildNumber() {
    char buffer[kBuildNumberSize] = {};
    // An empty or missing value also counts as unreadable; the 0 returned then lets every
    // versioned entry run, since no entry version is below 0.
    if (VLIBCFileGetKeyValue(updater::kSystemVersionFile, "buildnumber", buffer, sizeof(buffer),
                             0) <= 0) {
        VLOG(LOG_ERR, "Failed to get buildnum from %s", updater::kSystemVersionFile);
        return 0;
    }
    // Text that does not start with digits also gives 0.
    return static_cast<uint32_t>(strtol(buffer, nullptr, 10));
}

}  // namespace

// The vault key entry runs only on builds up to 23722 and, being soft, never stops the pre-update
// run.
const VersionHookEntry kPreUpdateHooks[] = {
    {0, HookNoop, HOOK_TYPE_HARD},
    {0, HAUpdatePreHook, HOOK_TYPE_HARD},
    {23722, UpdateVelaPKIVaultKey, HOOK_TYPE_SOFT},
    {0, nullptr, 0},
};

const VersionHookEntry kPostUpdateHooks[] = {
    {0, HookNoop, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

int RunVersionHooks(int pre) {
    const uint32_t buildNumber = RunningBuildNumber();
    return pre == 1 ? RunHookTable(kPreUpdateHooks, 1, buildNumber)
                    : RunHookTable(kPostUpdateHooks, 0, buildNumber);
}

int RunHookTable(const VersionHookEntry *table, int pre, uint32_t buildNumber) {
    // The null action closing each table is what stops this loop.
    for (const VersionHookEntry *entry = table; entry->action != nullptr; ++entry) {
        const int result = RunHookEntry(entry, buildNumber);
        if (result == 0) {
            continue;
        }
        // Post-update failures of either type are logged and passed over; a soft pre-update
        // failure is passed over here without a further message.
        if (pre != 1) {
            VLOG(LOG_ERR, "post-hook of version %d failed, err=%d",
                 static_cast<int>(entry->version), result);
        } else if (entry->type == HOOK_TYPE_HARD) {
            VLOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            return result;
        }
    }
    return 0;
}

int RunHookEntry(const VersionHookEntry *entry, uint32_t buildNumber) {
    if (entry == nullptr) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    if (entry->version != 0) {
        // For example, build 23800 skips the 23722 entry, while build 23722 itself runs it.
        if (entry->version < buildNumber) {
            return 0;  // the system is newer than the entry
        }
        VLOG(LOG_ERR, "execute hook action for version: %d", static_cast<int>(entry->version));
    }
    const int result = RunHookInChild(entry->action);
    if (result != 0) {
        VLOG(LOG_ERR, "failed to execute action: %d", static_cast<int>(entry->version));
        return result;
    }
    return 0;
}

int RunHookInChild(int (*action)(void)) {
    if (action == nullptr) {
        VLOG(LOG_ERR, "bad parameter");
        return -1;
    }
    const pid_t pid = VLIBCProcForkCloseIo();
    if (pid < 0) {
        VLOG(LOG_ERR, "fork failed");
        return -1;
    }
    if (pid == 0) {
        // _exit ends the child without running the parent's exit handlers or flushing the stdio
        // buffers it inherited.
        _exit(action());
    }
    vela::UniqueChild child(pid);
    int status = 0;
    if (vela::WaitUniqueChild(child, &status) != pid) {
        VLOG(LOG_ERR, "failed to wait for the hook action, errno=%m");
        return -1;
    }
    if (WIFSIGNALED(status)) {
        VLOG(LOG_ERR, "hook action ended by signal %d", WTERMSIG(status));
        // A child killed by SIGKILL (9) thus gives 137.
        return 128 + WTERMSIG(status);
    }
    // An action returning -1 exits with 255, which is still non-zero and so a failure.
    return WEXITSTATUS(status);
}
