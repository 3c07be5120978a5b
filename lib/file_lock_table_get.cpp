// The per-thread named-lock table: every thread starts from the same template, a thread that ends
// releases what it still holds, and a forked child starts with an empty table.
#include <pthread.h>

#include <array>
#include <cerrno>

#include "file_lock_internal.h"
#include "vlib_lock.h"
#include "vlib_log.h"

namespace {

constexpr char kUnit[] = "file_lock_table_get";

using Table = std::array<VLIB_FILE_LOCK_ENTRY, VLIB_LOCK_COUNT + 1>;

// The order decides in which order the locks of one request are taken.
constexpr Table kTemplate = {{
    {nullptr, VLIB_LOCK_DIR "lock_velainfo", VLIB_LOCK_VELAINFO, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_pw", VLIB_LOCK_PW, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_gr", VLIB_LOCK_GR, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_rc", VLIB_LOCK_RC, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_host", VLIB_LOCK_HOST, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_smb", VLIB_LOCK_SMB, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_exports", VLIB_LOCK_EXPORTS, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_nw", VLIB_LOCK_NW, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_apple", VLIB_LOCK_APPLE, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_snmp", VLIB_LOCK_SNMP, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_win", VLIB_LOCK_WIN, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_tapebkp", VLIB_LOCK_TAPEBKP, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_connect", VLIB_LOCK_CONNECT, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_usbidmap", VLIB_LOCK_USBIDMAP, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_duseruid", VLIB_LOCK_DUSERUID, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_dusergid", VLIB_LOCK_DUSERGID, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_fstab", VLIB_LOCK_FSTAB, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_hotswap", VLIB_LOCK_HOTSWAP, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_space", VLIB_LOCK_SPACE, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_ttys1", VLIB_LOCK_TTYS1, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_srvmgr", VLIB_LOCK_SRVMGR, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_velamount", VLIB_LOCK_VELAMOUNT, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_lunbkptask", VLIB_LOCK_LUNBKPTASK, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_lunbkp_env", VLIB_LOCK_LUNBKP_ENV, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_pkg", VLIB_LOCK_PKG, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_ftp_currlog", VLIB_LOCK_FTP_CURRLOG, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_sshd_refernce", VLIB_LOCK_SSHD_REFERNCE, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_sftp_currlog", VLIB_LOCK_SFTP_CURRLOG, 0, 0},
    {nullptr, "", 0, 0, 0},
}};

// One thread's table. A thread that ends while holding locks must not keep them (and their
// descriptors) for the rest of the process's life: nobody could release them any more.
struct ThreadTable {
    Table entries = kTemplate;
    ~ThreadTable() {
        for (VLIB_FILE_LOCK_ENTRY &entry : entries) {
            static_cast<void>(vela::lock::ReleaseEntry(entry));
        }
    }
};

thread_local ThreadTable tTable;

// Runs in the child after every fork. The child's descriptors share their open file descriptions
// (and so the flock locks) with the parent's: closing them here leaves the parent's locks alone,
// while the child starts with nothing held.
void EmptyTableInChild() {
    for (int i = 0; i < VLIB_LOCK_COUNT; ++i) {
        VLIB_FILE_LOCK_ENTRY &entry = tTable.entries[static_cast<size_t>(i)];
        if (entry.stream != nullptr) {
            fclose(entry.stream);
            entry.stream = nullptr;
        }
        entry.count = 0;
        entry.mode = 0;
    }
}

[[maybe_unused]] const bool kForkHandlerRegistered = [] {
    const int result = pthread_atfork(nullptr, nullptr, EmptyTableInChild);
    if (result != 0) {
        errno = result;
        VLOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
    return result == 0;
}();

}  // namespace

extern "C" VLIB_FILE_LOCK_ENTRY *VLIBCFileLockTableGet(void) {
    return tTable.entries.data();
}
