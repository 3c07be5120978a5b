// Reading the last key of a 2,000-line key-value file, against a plain std::getline scan of the
// same file that only compares line prefixes: the reader should stay within twice the scan.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vlib_file.h"

namespace {

constexpr int kLines = 2000;

// A 2,000-line settings file in a temporary directory, removed at exit: a comment every tenth line,
// keys "key0001" .. "key1999" with quoted and plain values, some spacing around '='.
class SettingsFile {
  public:
    SettingsFile() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kvbench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        dir_ = pattern;
        path_ = dir_ + "/velainfo.conf";
        std::ofstream out(path_);
        for (int i = 1; i < kLines; ++i) {
            char line[96];
            if (i % 10 == 0) {
                snprintf(line, sizeof line, "# settings group %d\n", i / 10);
            } else if (i % 3 == 0) {
                snprintf(line, sizeof line, "key%04d = \"value number %d\"\n", i, i);
            } else {
                snprintf(line, sizeof line, "key%04d=value_%d\n", i, i);
            }
            out << line;
        }
        out << "lastkey=\"the last value\"\n";
    }
    ~SettingsFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};

const SettingsFile &File() {
    static const SettingsFile file;
    return file;
}

void BM_KeyValueGetLastKey(benchmark::State &state) {
    const std::string &path = File().path();
    char value[64];
    for (auto _ : state) {
        const int length = VLIBCFileGetKeyValue(path.c_str(), "lastkey", value, sizeof value, 0);
        if (length != 15) {
            state.SkipWithError("lastkey not read");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_KeyValueGetLastKey);

// The floor: open the file and find the line that starts with "lastkey=", nothing more.
void BM_KeyValuePlainGetlineScan(benchmark::State &state) {
    const std::string &path = File().path();
    const std::string prefix = "lastkey=";
    std::string value;
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        value.clear();
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                value = line.substr(prefix.size());
                break;
            }
        }
        if (value.empty()) {
            state.SkipWithError("lastkey not found");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_KeyValuePlainGetlineScan);

}  // namespace
