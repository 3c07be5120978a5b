// Pieces that the service configuration store's operations share: the folders, the
// configuration-info table, the checked reading of a JSON file and the bad-argument message.
#pragma once

#include <json-c/json_object.h>

#include "vlib_scoped.h"

namespace vela::servicecfg {

inline constexpr char kBaseDir[] = "/usr/vela/etc/velaservice.d";
inline constexpr char kOverrideDir[] = "/usr/vela/etc/velaservice.override";
inline constexpr char kRuntimeDir[] = "/run/velaservice/service";
// Base files that fail the key check are moved here.
inline constexpr char kErrorDir[] = "/usr/vela/etc/velaservice.d/error";
inline constexpr char kFileSuffix[] = ".cfg";
// Size of the path buffers of per-service operations (longest path plus terminator).
inline constexpr int kPathSize = 4096;

// One row of the configuration-info table.
struct ConfigInfoRow {
    int mask;
    const char *member;
    const char *inside;  // the object holding the member; null: the document itself
    int kind;            // the file written: override (1) or runtime (2)
};

// The row whose mask equals `mask` exactly; null when none does.
const ConfigInfoRow *ConfigInfoRowFind(int mask);

enum class LoadResult {
    kOk,
    kNotFile,  // missing, or not a regular file (directory, FIFO, device, ...)
    kNotJson,  // a regular file that cannot be read or does not parse
};

// Parses the regular file `path` into a document. Opens without waiting (a FIFO never blocks)
// and checks the type of what it opened. Null with `*result` kNotFile or kNotJson on failure;
// a file holding the JSON literal null also gives null, with kNotJson.
UniqueJson LoadJsonFile(const char *path, LoadResult *result);

}  // namespace vela::servicecfg

// The bad-argument message of the store's operations, naming the condition that was violated.
#define SERVICECFG_LOG_BAD_ARGUMENT(condition) \
    VLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", (condition), 0)
