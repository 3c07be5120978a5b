// updater::DecompressionOptions: how "/usr/bin/xz" decompresses the root archive. With more than
// one CPU and an xz that decompresses in parallel, it uses every CPU; the bytes written are the
// same either way, and xz's own memory limit lowers the number of threads where memory is short.
#include <sched.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "updater/payload.h"
#include "vlib_proc.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

namespace {

constexpr char kSerialOptions[] = "-cd";
constexpr char kParallelOptions[] = "-T0 -cd";
// "XYYYZZZS" of "xz --robot --version" divided by 10000 gives "XYYY": 5004 is 5.4, the first
// release whose xz and liblzma decompress in parallel.
constexpr long kVersionScale = 10000;
constexpr long kFirstParallelRelease = 5004;
constexpr size_t kVersionDigitsMax = 10;

// The number of CPUs this process may run on (what "xz -T0" counts); 1 when unknown.
int UsableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0) {
        return 1;
    }
    return CPU_COUNT(&cpus);
}

// What "xz --robot --version" prints; empty when it cannot be run or does not exit with 0.
std::string RobotVersion() {
    vela::UniquePopen output(
        VLIBCProcPopen(vela::program::kXz, "re", "--robot", "--version", nullptr));
    if (!output) {
        return "";
    }
    std::string text;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), output.get())) > 0) {
        text.append(buffer, n);
    }
    return VLIBCProcPclose(output.release()) == 0 ? text : "";
}

// The number of the line "<key>=<decimal digits>" of `text`; false when there is none.
bool VersionNumber(std::string_view text, std::string_view key, long *number) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != '=') {
            continue;
        }
        const std::string_view digits = line.substr(key.size() + 1);
        if (digits.empty() || digits.size() > kVersionDigitsMax ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        long value = 0;
        for (char c : digits) {
            value = value * 10 + (c - '0');
        }
        *number = value;
        return true;
    }
    return false;
}

}  // namespace

namespace updater {

bool XzDecompressesInParallel(std::string_view robotVersion) {
    long xz = 0;
    long liblzma = 0;
    return VersionNumber(robotVersion, "XZ_VERSION", &xz) &&
           VersionNumber(robotVersion, "LIBLZMA_VERSION", &liblzma) &&
           xz / kVersionScale >= kFirstParallelRelease &&
           liblzma / kVersionScale >= kFirstParallelRelease;
}

const char *DecompressionOptions() {
    if (UsableCpus() > 1 && XzDecompressesInParallel(RobotVersion())) {
        return kParallelOptions;
    }
    return kSerialOptions;
}

}  // namespace updater
