// Fuzzes the version readers with random VERSION files, extreme numbers included: nothing may
// crash, a refused record carries its code (7 or 9), and an accepted one has sizes that the
// capacity arithmetic (the sum of all four plus head room, twice any one) takes without overflow.
// Input: the content of an update's VERSION file; the same text is also read as the VERSION of a
// system root whose velainfo.conf names a model.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_work_dir.h"
#include "updater/common/result_codes.h"
#include "updater/status/extra_message.h"
#include "updater/versions/version_info.h"

namespace {

char gWorkDir[] = "/tmp/version_fuzz.XXXXXX";

// The directory holds an update's VERSION and a system root with the model's velainfo.conf.
const std::string &WorkDir() {
    static const std::string dir = [] {
        const std::string made = fuzz_support::WorkDir(
            gWorkDir,
            {"VERSION", "etc.defaults/VERSION", "etc.defaults/velainfo.conf", "etc.defaults"});
        mkdir((made + "/etc.defaults").c_str(), 0755);
        FILE *conf = fopen((made + "/etc.defaults/velainfo.conf").c_str(), "w");
        if (conf == nullptr) {
            abort();
        }
        fputs("unique=\"vela_x86_64_fuzz\"\n", conf);
        fclose(conf);
        return made;
    }();
    return dir;
}

[[noreturn]] void Fail(const char *what, long long value) {
    fprintf(stderr, "version_fuzz: %s %lld\n", what, value);
    abort();
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size)) {
        abort();
    }
    fclose(file);
}

void CheckArithmetic(const PatchVersionInfo &patch) {
    const int64_t sizes[] = {patch.extractSize, patch.packageExtractSize, patch.indexdbExtractSize,
                             patch.velahdpackImgExtractSize};
    int64_t sum = 10240;  // head room
    for (int64_t size : sizes) {
        if (size < 0) {
            Fail("negative size accepted", size);
        }
        int64_t twice = 0;
        if (__builtin_mul_overflow(size, 2, &twice) || __builtin_add_overflow(sum, size, &sum)) {
            Fail("size overflows the capacity arithmetic", size);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = WorkDir();
    WriteFile(dir + "/VERSION", data, size);
    WriteFile(dir + "/etc.defaults/VERSION", data, size);

    PatchVersionInfo patch{};
    int code = 0;
    if (ReadPatchVersion(dir.c_str(), &patch, &code) == 0) {
        CheckArithmetic(patch);
    } else if (code != updater::kCheckPatchVersionBad &&
               code != updater::kCheckPatchUniqueMissing) {
        Fail("patch record refused with code", code);
    }

    SystemVersionInfo system{};
    code = 0;
    if (ReadSystemVersion(dir.c_str(), &system, &code) != 0 &&
        code != updater::kCheckSystemVersionBad && code != updater::kCheckSystemUniqueMissing) {
        Fail("system record refused with code", code);
    }
    return 0;
}
