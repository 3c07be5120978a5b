// Version hooks: actions run before ("pre") or after ("post") an update, each in a child process of
// its own, selected by the running system's build number; among them the high-availability
// pre-update hook and the PKI vault key update.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "updater/common/fixed_paths.h"

// How a failing action counts.
enum {
    HOOK_TYPE_SOFT = 1,  // reported, never stops anything
    HOOK_TYPE_HARD = 2,  // a failing pre-update action stops the table run and is returned
};

// One action of a hook table. A null action ends the table.
struct VersionHookEntry {
    uint32_t version;     // 0: always run; else run only when the build number is at most this
    int (*action)(void);  // 0 on success; taken as a process exit status (low 8 bits)
    uint32_t type;        // HOOK_TYPE_SOFT or HOOK_TYPE_HARD
};

// The constant tables, in run order, each ended by a null action.
extern const VersionHookEntry kPreUpdateHooks[];
extern const VersionHookEntry kPostUpdateHooks[];

// Runs the pre-update table (`pre` is 1) or the post-update table (any other value). Returns 0,
// or the result of the first hard pre-update action that failed. Post-update failures are logged
// and never returned. This is what "-k pre" (1) and "-k post" (0) run.
int RunVersionHooks(int pre);

// Runs the entries of `table` (ended by a null action) as the pre-update table (`pre` is 1) or as
// the post-update table, with the build number `buildNumber`; RunVersionHooks' result.
int RunHookTable(const VersionHookEntry *table, int pre, uint32_t buildNumber);

// Runs `entry`'s action in a child unless the system (build `buildNumber`) is newer than the entry.
// Returns 0 when skipped or successful, the action's non-zero result, -1 for a null entry.
int RunHookEntry(const VersionHookEntry *entry, uint32_t buildNumber);

// Runs `action` in a child whose standard streams are on "/dev/null"; the child exits at once with
// the action's result. Returns the child's exit status (0 to 255); a child ended by a signal is a
// failure, 128 + the signal number; -1 when no child could be started or waited for.
int RunHookInChild(int (*action)(void));

// High-availability pre-update hook: on the active node of a healthy pair, teaches the cluster's
// message handler script the "UPDT_PRE" message, copies it to the peer and sends the message.
// 0 when done or nothing to do, -1 on failure.
int HAUpdatePreHook(void);

// Moves a PKI vault sealed under the legacy key to the current key and removes the packages'
// private copies of the PKI library. 0 on success or when the vault is current already, -1 on
// failure.
int UpdateVelaPKIVaultKey(void);

// The PKI vault on the mounted boot partition: 512 bytes, the secret-box of 496 content bytes.
inline constexpr size_t kPkiVaultContentSize = 496;
inline constexpr size_t kPkiVaultSize = 512;

// True when the vault opens with the current key.
bool PKIVaultIsCurrent(void);
// True, with the 496 content bytes in `content` (`size` must be 496), when the vault opens with
// the legacy key.
bool PKIVaultLoadLegacy(unsigned char *content, size_t size);
// Seals the 496 content bytes with the current key and replaces the vault with them atomically
// (a temporary file beside it, synced, renamed onto it, mode 0400). True when written.
bool PKIVaultFlush(const unsigned char *content, size_t size);

// The current key (32 bytes), and the nonce (24 bytes), both built from the unit's identity.
bool PKIVaultKeyGet(unsigned char *key, size_t size);
bool PKIVaultNonceGet(unsigned char *nonce, size_t size);
// Digests of the hardware serial, the internal interfaces' MAC addresses and the processor
// (signature and brand string); `size` must lie between 16 and 64.
bool SerialDigestGet(unsigned char *out, size_t size);
bool MacDigestGet(unsigned char *out, size_t size);
bool CpuDigestGet(unsigned char *out, size_t size);
