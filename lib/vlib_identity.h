// Device identity and credentials: the unit's serial numbers, and switching a process to the user
// and groups of a user name, a password entry or the owner of an executable.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Serial kinds of VLIBCSerialNumberGet.
enum {
    VLIB_SERIAL_HW = 0,      // the unit's serial number
    VLIB_SERIAL_CUSTOM = 1,  // the unit's custom serial number
};

// A serial has at most this many bytes (one trailing line feed is not part of it).
#define VLIB_SERIAL_MAX 35

// Serial file read by VLIBCDvosSerialGet.
#define VLIB_DVOS_SERIAL_PATH "/usr/vela/etc/veladvos/serial"

// Reads the serial of `kind` from the kernel into `buf` of `size` bytes. 0 with the serial, or 0
// with `size` zero bytes and 0x0D00 when it does not fit; -1 on a null buffer or size <= 0
// (0x0D00), or, without a code, a kind other than 0 or 1 or an entry that cannot be read.
int VLIBCSerialNumberGet(char *buf, int size, int kind);
// VLIBCSerialNumberGet of the unit's serial (kind 0) and custom serial (kind 1).
int VLIBCHwSerialGet(char *buf, int size);
int VLIBCCustomSerialGet(char *buf, int size);

// The serial of the system: the cluster's while high availability runs, -1 on a unit with two
// heads, else the unit's own (VLIBCHwSerialGet). The custom variant reads the custom serials.
int VLIBCSystemSerialGet(char *buf, int size);
int VLIBCSystemCustomSerialGet(char *buf, int size);

// Reads VLIB_DVOS_SERIAL_PATH like VLIBCSerialNumberGet; -1 with 0x0D00 (logged) on a null buffer
// or size <= 0, 0x0900 when it does not open, 0x0A00 when it does not read.
int VLIBCDvosSerialGet(char *buf, int size);

#ifdef __cplusplus
}

#include <syslog.h>

#include <string>

#include "vlib_scoped.h"

// The identity operations return 1 on success and 0 on failure; they log to the system log with
// facility LOG_AUTH. A switch that fails part-way leaves what it already changed.

// Supplementary groups of `name` plus `gid` (initgroups).
int CredentialsSetGroups(const char *name, gid_t gid);
// Effective group, then effective user, each changed only when it differs; real and saved ids
// stay, so a process that was root can become root again.
int CredentialsSetEffective(uid_t uid, gid_t gid);
// Switches to `entry`: its supplementary groups, then either its effective ids only (temporary)
// or its real, effective and saved ids (permanent, for good).
int CredentialsApply(bool temporary, struct passwd entry);
// CredentialsApply with the password-database entry of `name`.
int CredentialsApplyByName(const char *name, bool temporary);
int CredentialsApplyByName(const std::string &name, bool temporary);
// CredentialsApply with the entry of the owner of the file `path` (symbolic links followed when
// `follow`): temporary when the file's group is 1, permanent otherwise.
int CredentialsApplyByExecutable(const char *path, bool follow);
int CredentialsApplyByExecutable(const std::string &path, bool follow);

// The same three after first regaining root as effective identity; 0 (logged) when that is no
// longer possible because of an earlier permanent switch.
int ResetCredentials(bool temporary, struct passwd entry);
int ResetCredentialsByName(const char *name, bool temporary);
int ResetCredentialsByName(const std::string &name, bool temporary);
int ResetCredentialsByExecutable(const char *path, bool follow);
int ResetCredentialsByExecutable(const std::string &path, bool follow);

namespace vela {

// Priority of every message of the identity operations.
inline constexpr int kCredentialsLogPriority = LOG_AUTH | LOG_ERR;

// A password-database entry and the buffer its strings live in.
struct PasswdLookup {
    enum Status { kFound, kNoMemory, kMissing };
    Status status = kMissing;
    struct passwd entry {};
    long bufferSize = 0;  // size of the buffer (also when it could not be allocated)
    int error = 0;        // kMissing: the lookup's error number, 0 when there is no such entry
    vela::UniqueMalloc<char> buffer;
};
PasswdLookup LookupPasswdByName(const char *name);
PasswdLookup LookupPasswdByUid(uid_t uid);

// Outcome of reading one serial file.
enum class SerialRead { kOk, kOpenFailed, kReadFailed, kTooSmall };

// Reads at most VLIB_SERIAL_MAX bytes of `path`, drops one trailing line feed and copies the
// serial with its terminator into `buf` (size > 0), or fills `buf` with zero bytes when it does
// not fit (kTooSmall). Sets no error code.
SerialRead ReadSerialFile(const char *path, char *buf, int size);

// A serial read from `path` with the results of VLIBCSerialNumberGet: 0 with the serial, 0 with an
// empty string and 0x0D00 when `buf` is too small, -1 when the file cannot be read.
int SerialGetFromFile(const char *path, char *buf, int size);

}  // namespace vela
#endif
