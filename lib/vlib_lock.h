// Named file locks: advisory flock locks on one empty file per shared resource under
// "/run/velasdk/lock/", named by one bit each, re-entrant per thread, never inherited by children.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Directory of the lock files; it is not created by this library.
#define VLIB_LOCK_DIR "/run/velasdk/lock/"

// The flock operation, carried in the low four bits of a request word.
enum {
    VLIB_LOCK_SHARED = 0x1,
    VLIB_LOCK_EXCLUSIVE = 0x2,
    VLIB_LOCK_NONBLOCK = 0x4,  // added to VLIB_LOCK_SHARED or VLIB_LOCK_EXCLUSIVE
    VLIB_LOCK_UNLOCK = 0x8,
    VLIB_LOCK_OP_MASK = 0xF,
};

// The locks, one bit each; a request names several as the OR of their bits.
#define VLIB_LOCK_PW (1u << 4)
#define VLIB_LOCK_GR (1u << 5)
#define VLIB_LOCK_SMB (1u << 6)
#define VLIB_LOCK_RC (1u << 7)
#define VLIB_LOCK_HOST (1u << 8)
#define VLIB_LOCK_EXPORTS (1u << 9)
#define VLIB_LOCK_NW (1u << 10)
#define VLIB_LOCK_VELAINFO (1u << 11)
#define VLIB_LOCK_APPLE (1u << 12)
#define VLIB_LOCK_SNMP (1u << 13)
#define VLIB_LOCK_WIN (1u << 14)
#define VLIB_LOCK_TAPEBKP (1u << 15)
#define VLIB_LOCK_CONNECT (1u << 16)
#define VLIB_LOCK_USBIDMAP (1u << 17)
#define VLIB_LOCK_DUSERUID (1u << 18)
#define VLIB_LOCK_DUSERGID (1u << 19)
#define VLIB_LOCK_FSTAB (1u << 20)
#define VLIB_LOCK_HOTSWAP (1u << 21)
#define VLIB_LOCK_SPACE (1u << 22)
#define VLIB_LOCK_TTYS1 (1u << 23)
#define VLIB_LOCK_SRVMGR (1u << 24)
#define VLIB_LOCK_VELAMOUNT (1u << 25)
#define VLIB_LOCK_LUNBKPTASK (1u << 26)
#define VLIB_LOCK_LUNBKP_ENV (1u << 27)
#define VLIB_LOCK_PKG (1u << 28)
#define VLIB_LOCK_FTP_CURRLOG (1u << 29)
#define VLIB_LOCK_SSHD_REFERNCE (1u << 30)
#define VLIB_LOCK_SFTP_CURRLOG (1u << 31)

// Number of locks in the table (the table has one more, terminating entry).
#define VLIB_LOCK_COUNT 28

// One lock of the calling thread's table.
typedef struct {
    FILE *stream;      // the open lock file while this thread holds the lock, else null
    const char *path;  // lock file path
    uint32_t bit;      // the lock's bit; 0 marks the end of the table
    int32_t count;     // re-entrant hold count of this thread
    int32_t mode;      // the flock operation with which the lock was taken
} VLIB_FILE_LOCK_ENTRY;

// The calling thread's lock table: VLIB_LOCK_COUNT entries in taking order and a terminator.
VLIB_FILE_LOCK_ENTRY *VLIBCFileLockTableGet(void);

// Takes every lock named in `request` (bits OR one op: shared or exclusive, optionally
// non-blocking). timeout_seconds 0: one attempt; -1: retry without end; n > 0: retry for about n
// seconds. 0 when all are held; -1 with none of them newly held (0x0400 not obtained or a shared
// hold asked to become exclusive, 0x0900 a lock file could not be created, 0x0D00 bad op).
int VLIBCFileLock(unsigned int request, int timeout_seconds);

// Releases one hold of every named lock this thread holds; a lock is unlocked when its last hold
// goes. 0, or -1 when unlocking or closing one of them failed (0x0500); the others still go.
int VLIBCFileUnlock(unsigned int bits);

// Creates every missing lock file (mode 0444). 0, or -1 with 0x0900 when one cannot be created.
int VLIBCFileLockCheckDir(void);

// Drops every lock of this thread at once, whatever the counts. 0, or -1 when closing failed.
int VLIBCFileLockReleaseAll(void);

#ifdef __cplusplus
}
#endif
