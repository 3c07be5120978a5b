// Fuzzes the readers of the PKI vault's outside inputs: the kernel's interface-count and MAC
// address entries, and the vault file itself. Nothing may crash or read out of bounds; the MAC
// digest is the same on a second read; a vault that is not a genuine sealed box never opens with
// either key, and reading it never changes it.
//
// Input layout: the first byte picks the input. 'm': the rest up to the first line break is the
// interface count entry, the remainder the MAC address entry. Anything else: the rest is the
// vault file.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/hooks/updater_hook.h"
#include "vlib_platform.h"

namespace {

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "pki_vault_fuzz: %s\n", what);
    abort();
}

void Write(const char *path, const std::string &content) {
    FILE *file = fopen(path, "w");
    if (file == nullptr) {
        Fail("cannot write an input file");
    }
    fwrite(content.data(), 1, content.size(), file);
    fclose(file);
}

std::string Read(const char *path) {
    std::string content;
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return content;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        content.append(buffer, got);
    }
    fclose(file);
    return content;
}

void FuzzMacEntries(const std::string &input) {
    const size_t lineEnd = input.find('\n');
    const std::string count = lineEnd == std::string::npos ? input : input.substr(0, lineEnd + 1);
    const std::string macs = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);
    Write(vela::platform::kInternalNetifNum, count);
    Write(vela::platform::kMacAddresses, macs);
    unsigned char first[16] = {};
    unsigned char second[16] = {};
    const bool ok = MacDigestGet(first, sizeof(first));
    if (MacDigestGet(second, sizeof(second)) != ok || (ok && sodium_memcmp(first, second, 16))) {
        Fail("the MAC digest changed between two reads");
    }
}

void FuzzVault(const std::string &vault) {
    Write(updater::kPkiVaultPath, vault);
    unsigned char content[kPkiVaultContentSize] = {};
    if (PKIVaultIsCurrent() || PKIVaultLoadLegacy(content, sizeof(content))) {
        Fail("a forged vault opened");
    }
    if (Read(updater::kPkiVaultPath) != vault) {
        Fail("reading the vault changed it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (sodium_init() == -1) {
        Fail("sodium_init");
    }
    mkdir("/tmp/bootmnt", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] == 'm') {
        FuzzMacEntries(rest);
    } else {
        FuzzVault(rest);
    }
    return 0;
}
