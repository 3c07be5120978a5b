// Service configuration store: every system service is described by a JSON document, its base
// file overlaid by an optional override file and an optional runtime file. Documents are read,
// checked against the service key table, merged, listed and written back whole.
//
// Files (NAME is the service name; an empty name or one containing '/' is refused with 0x0D00,
// so that no name addresses a file outside the three folders):
//   kind 0 base      "/usr/vela/etc/velaservice.d/NAME.cfg"        must exist and pass the check
//   kind 1 override  "/usr/vela/etc/velaservice.override/NAME.cfg" missing: an empty object
//   kind 2 runtime   "/run/velaservice/service/NAME.cfg"           missing: an empty object
// Base files that fail the check are moved into "/usr/vela/etc/velaservice.d/error" (mode 0755)
// when the services are listed. Files are only ever opened as regular files: a directory or a
// FIFO in their place is treated as missing and never waited on. Documents nested deeper than
// json-c's default depth (32) do not parse.
#pragma once

#include <json-c/json_object.h>
#include <sys/types.h>

#include "vlib_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

// File kinds.
enum {
    VELA_SERVICE_CFG_BASE = 0,
    VELA_SERVICE_CFG_OVERRIDE = 1,
    VELA_SERVICE_CFG_RUNTIME = 2,
};

// Run states of VELAServiceCfgRunkeyGet.
enum {
    VELA_SERVICE_ENABLED = 1,   // auto_start "yes" (any case), not paused
    VELA_SERVICE_DISABLED = 2,  // auto_start "no"
    VELA_SERVICE_PAUSED = 3,    // auto_start "pause", or "yes" with pause "yes" (any case)
};

// Masks of the configuration-info table: each names one list member, read from the merged
// document and written to the file named here. Masks are never combined.
enum {
    VELA_SERVICE_INFO_VOLUME = 0x001,            // required_resource.volume -> override
    VELA_SERVICE_INFO_SHARE = 0x002,             // required_resource.share -> override
    VELA_SERVICE_INFO_UPSTART = 0x004,           // init_job_map.upstart -> override
    VELA_SERVICE_INFO_SYSV = 0x008,              // init_job_map.sysv -> override
    VELA_SERVICE_INFO_REQUIRED_SERVICE = 0x010,  // required_velaservice -> override
    VELA_SERVICE_INFO_CONFLICT_SERVICE = 0x020,  // conflict_velaservice -> override
    VELA_SERVICE_INFO_FIREWALL = 0x040,          // firewall_section_map -> override
    VELA_SERVICE_INFO_CUSTOM = 0x080,            // custom (top level) -> runtime
    VELA_SERVICE_INFO_REQUEST_SERVICE = 0x100,   // request_service -> override
};

// Writes the path of service `name`'s file of `kind` into `buf` of `size` bytes. 0; -1 on a bad
// parameter (0x0D00: null or empty name, a name with '/', null buffer, size <= 0, a kind other
// than 0, 1, 2) or a path that does not fit (0x0100; `buf` then holds the empty string).
int VELAServiceCfgPathGet(int kind, const char *name, char *buf, int size);

// Checks the base file `path` against the service key table. 0 when it passes; -1 on a null
// path (0x0D00), a missing file (0x0700), a failed access test (0x8100), or a file that is not a
// JSON document or fails a row of the table (0x4000; the reason is logged).
int VELAServiceCfgValidate(const char *path);

// The document of service `name`'s file of `kind`, owned by the caller (json_object_put). The
// base file must exist and pass VELAServiceCfgValidate; a missing or unparsable override or
// runtime file gives an empty object, one that holds JSON other than an object is deleted. Null
// on failure (0x0D00 bad parameter, 0x0700 no base file, 0x4000 malformed, 0x0200 no memory).
json_object *VELAServiceCfgRootObjectGetByType(const char *name, int kind);

// The merged document of service `name` (owned by the caller): the base document with every
// top-level member of the override, then of the runtime document, put in place of the base's
// member of the same name as a whole. An overlay that cannot be read is skipped. Null on failure.
json_object *VELAServiceCfgRootObjectGet(const char *name);

// Replaces the file `path` by `doc`, pretty-printed, mode 0644: its folder is made (owner 0:0,
// mode 0755, a non-directory in the way replaced), the text is written to a temporary file
// "<path>.XXXXXX" beside it, synced, and renamed onto the path. 0; -1 on a bad parameter
// (0x0D00), a failed folder (VELAFSMkdirP's code), a temporary file that cannot be made (0x0900),
// a failed write, sync, mode change or close (0x0B00) or rename (0x2800). On failure the old file
// is untouched and no temporary file is left.
int VELAServiceCfgRootObjectSetPath(const char *path, json_object *doc);

// VELAServiceCfgRootObjectSetPath on service `name`'s file of `kind`. 0; -1 on failure.
int VELAServiceCfgRootObjectSet(const char *name, json_object *doc, int kind);

// Appends to `*plist` (which may move) the full paths of the base files that pass the check;
// those that fail it are moved into the error folder. 0; -1 on a bad parameter (0x0D00), a
// folder that cannot be listed or no memory.
int VELAServiceCfgEnum(VLIBSzList **plist);

// Appends to `*plist` (which may move) the names of the services whose base files pass the
// check (moving the others aside as VELAServiceCfgEnum does). 0; -1 on failure.
int VELAServiceEnum(VLIBSzList **plist);

// Copies the string member `member` of service `name`'s merged document into `buf` of `size`
// bytes, cut to size - 1 bytes. 1 when copied; 0 when the member is absent; -1 on a bad parameter
// (0x0D00), an unreadable service, or a member that is not a string (0x4000).
int VELAServiceCfgStringValueGet(const char *name, const char *member, char *buf, int size);

// Stores the run state (VELA_SERVICE_ENABLED, _DISABLED, _PAUSED) of service `name` in
// `*state`. `auto_start` and `pause` are compared on their first five bytes. 0; -1 on a bad
// parameter (0x0D00), an unreadable service, or an `auto_start` absent or other than "yes"
// (any case), "no" or "pause" (0x4000).
int VELAServiceCfgRunkeyGet(const char *name, int *state);

// 1 when service `name` is enabled or paused; 0 otherwise, also when its state cannot be read.
int VELAServiceIsEnabled(const char *name);

// 1 when the merged `is_package` of service `name` is exactly "yes"; 0 otherwise.
int VELAServiceIsPackage(const char *name);

// Appends to `*plist` (which may move) the strings of the list member named by `mask`, taken from
// service `name`'s merged document, skipping those already in the list. 0 (also when the member
// or its parent object is absent); -1 on a bad parameter or a mask that is not one row's
// (0x0D00), an unreadable service, a parent that is not an object (0x4000) or no memory.
int VELAServiceCfgConfigInfoGet(const char *name, int mask, VLIBSzList **plist);

// Sets the list member named by `mask` in service `name`'s override or runtime file (as the
// table says) to the strings of `list` in order; a null or empty list removes the member (its
// parent object stays). Only that file is read and written, never the merged document. 0; -1 on
// a bad parameter or a mask that is not one row's (0x0D00), an unreadable file or a failed write.
int VELAServiceCfgConfigInfoSet(const char *name, int mask, const VLIBSzList *list);

// Appends to `*plist` (which may move) the string elements of the array member `member` of the
// JSON object `obj` that are not in the list yet. The list's count afterwards; 0 when the member
// is absent or not an array; -1 on a bad parameter (0x0D00) or no memory (0x0200).
int VELAServiceCfgListGetFromArray(json_object *obj, const char *member, VLIBSzList **plist);

// Makes the directory `path` and every missing folder above it. Each prefix of the path that
// ends at a '/' or at its end is taken in turn: a directory is passed, a missing one is made with
// `mode` (applied exactly, the umask set aside for the call; (mode_t)-1: 0777 under the umask)
// and given the owner `uid`:`gid` unless both are -1 (one -1: the effective id). Something else
// in the way fails with errno EEXIST and 0x0800 at the last component, errno ENOTDIR and 0xA100
// above it, unless `replace` is non-zero: then it is deleted and the directory made in its
// place. 0, with `*pos` (when `pos` is given) at the path's last character; -1 on a null or
// empty path (0x0D00), no memory (0x0200), a directory that cannot be made or given its owner
// (0x3C00; one made that cannot be given its owner is removed again), with `*pos` at the '/' or
// the terminator that ends the failing prefix.
int VELAFSMkdirP(const char *path, const char **pos, int replace, uid_t uid, gid_t gid,
                 mode_t mode);

#ifdef __cplusplus
}
#endif
