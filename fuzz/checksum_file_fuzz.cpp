// Fuzzes the checksum-file verifier with random "checksum.vela" content over a fixed directory of
// files (a small kernel image, an empty file, a symbolic link, a FIFO): nothing may crash or read
// out of bounds, every result is one of the documented codes, a line naming a place outside the
// directory never verifies, and the listed files are never changed.
//
// Input: the whole input is the checksum file. The fixture's kernel image is the 64 bytes of
// kImage, so seeds can carry its real line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/checksum/checksum_file.h"

namespace {

constexpr std::string_view kImage =
    "VELA fuzz kernel image: sixty-four bytes of fixed fixture text.\n";

char gWorkDir[] = "/tmp/checksum_file_fuzz.XXXXXX";

[[noreturn]] void Fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "checksum_file_fuzz: %s %s\n", what, detail.c_str());
    abort();
}

std::string ReadAll(const std::string &path) {
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return text;
    }
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, n);
    }
    fclose(file);
    return text;
}

void WriteAll(const std::string &path, std::string_view data) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(data.data(), 1, data.size(), file) != data.size()) {
        Fail("cannot write", path);
    }
    fclose(file);
}

void RemoveWorkDir() {
    for (const char *name : {"zImage", "empty", "link", "fifo", "checksum.vela"}) {
        unlink((std::string(gWorkDir) + "/" + name).c_str());
    }
    rmdir(gWorkDir);
}

const std::string &WorkDir() {
    static const std::string dir = [] {
        if (mkdtemp(gWorkDir) == nullptr) {
            Fail("mkdtemp");
        }
        atexit(RemoveWorkDir);
        const std::string base = gWorkDir;
        WriteAll(base + "/zImage", kImage);
        WriteAll(base + "/empty", "");
        if (symlink("zImage", (base + "/link").c_str()) != 0 ||
            mkfifo((base + "/fifo").c_str(), 0600) != 0) {
            Fail("cannot make the fixture");
        }
        return base;
    }();
    return dir;
}

bool KnownResult(int result) {
    switch (result) {
        case VELA_CKSUM_OK:
        case VELA_CKSUM_ERR_OPEN:
        case VELA_CKSUM_ERR_READ:
        case VELA_CKSUM_ERR_COPY:
        case VELA_CKSUM_ERR_SEEK:
        case VELA_CKSUM_ERR_STAT:
        case VELA_CKSUM_ERR_ANCHOR:
        case VELA_CKSUM_ERR_MISMATCH:
        case VELA_CKSUM_ERR_COMMAND:
            return true;
        default:
            return false;
    }
}

// Whether the first line (up to a trailer or the end) names something outside the directory.
bool FirstLineLeavesDirectory(std::string_view text) {
    const std::string_view line = text.substr(0, text.find('\n'));
    size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string_view::npos) {
            return false;
        }
        const size_t end = line.find_first_of(" \t", pos);
        if (field == 2) {
            const std::string_view name = line.substr(pos, end - pos);
            return name.front() == '/' || name.find("..") != std::string_view::npos;
        }
        pos = end;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = WorkDir();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    WriteAll(dir + "/checksum.vela", text);
    const int result = VELAChecksumFileVerify(dir.c_str());
    if (!KnownResult(result)) {
        Fail("unknown result", std::to_string(result));
    }
    if (result == VELA_CKSUM_OK && FirstLineLeavesDirectory(text) &&
        text.find('\0') == std::string_view::npos) {
        Fail("a name outside the directory verified", std::string(text.substr(0, 200)));
    }
    if (ReadAll(dir + "/zImage") != kImage) {
        Fail("the listed file changed");
    }
    return 0;
}
