// RCPartitionConfigs: start, size and type of one partition of a disk, from the first line that
// the partition lister prints for it. The lister's stream is closed on every path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/checks/package_size.h"
#include "vlib_proc.h"
#include "vlib_programs.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

constexpr char kDevPrefix[] = "/dev/";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits the first five blank-separated fields off `line`. The fifth must be followed by a blank:
// a line that ends before that has no partition row.
bool SplitFields(const char *line, std::string (&fields)[5]) {
    const char *cursor = line;
    for (std::string &field : fields) {
        while (IsBlank(*cursor)) {
            ++cursor;
        }
        const char *start = cursor;
        while (*cursor != '\0' && !IsBlank(*cursor) && *cursor != '\n') {
            ++cursor;
        }
        if (!IsBlank(*cursor) || cursor == start) {
            return false;
        }
        field.assign(start, cursor);
    }
    return true;
}

}  // namespace

int64_t RCPartitionConfigs(int partition, const char *szDisk, uint64_t *pStartSector,
                           uint32_t *pTypeId) {
    if (partition < 1 || szDisk == nullptr || pStartSector == nullptr || pTypeId == nullptr) {
        return -1;
    }
    if (strncmp(szDisk, kDevPrefix, strlen(kDevPrefix)) == 0) {
        szDisk += strlen(kDevPrefix);
    }
    char device[64];
    snprintf(device, sizeof(device), "/dev/%s", szDisk);
    char partitionArg[32];
    snprintf(partitionArg, sizeof(partitionArg), "-N%d", partition);

    vela::UniquePopen stream(
        VLIBCProcPopen(vela::program::kSfdisk, "r", "-l", "-uS", partitionArg, device, nullptr));
    if (!stream) {
        return -1;
    }
    char line[256] = {};
    if (VLIBCProcFgets(line, sizeof(line), stream.get()) == nullptr) {
        return -1;
    }
    std::string fields[5];
    if (!SplitFields(line, fields)) {
        return -1;
    }
    *pStartSector = strtoull(fields[1].c_str(), nullptr, 10);
    *pTypeId = static_cast<uint32_t>(strtoul(fields[4].c_str(), nullptr, 16));
    return strtoll(fields[3].c_str(), nullptr, 10);
}
