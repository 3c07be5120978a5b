// Verifying a directory of boot-sized files against its checksum file, against running the bare
// checksum command over the same files: the verifier should stay within 1.1 times the bare runs.
// Needs "/usr/bin/cksum -o 3", so it runs inside the appliance sandbox:
//   appliance-run -- build/bench/vela_bench --benchmark_filter=Checksum
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

namespace {

// The boot partition's files at the sizes of a current release.
struct BootFile {
    const char *name;
    size_t bytes;
};
// Five files per directory: 6 MiB, 16 MiB and 8 MiB images, then 4096 and 1024 bytes, so each
// verification reads about 30 MiB.
constexpr BootFile kBootFiles[] = {
    {"zImage", 6u << 20}, {"rd.gz", 16u << 20},      {"bios.ROM", 8u << 20},
    {"vender", 4096},     {"grub_cksum.vela", 1024},
};

// The directory with its checksum file, made once and removed at exit.
class BootDirectory {
  public:
    // Fills each file from an mt19937 seeded with 7, so every run checksums the same bytes; a
    // failed mkdtemp aborts the whole benchmark binary.
    BootDirectory() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/cksumbench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        dir_ = pattern;
        std::mt19937 generator(7);
        std::string list;
        for (const BootFile &file : kBootFiles) {
            std::string bytes(file.bytes, '\0');
            for (char &c : bytes) {
                // Only the low 8 bits of each 32-bit generator output are kept.
                c = static_cast<char>(generator());
            }
            const std::string path = dir_ + "/" + file.name;
            std::ofstream(path, std::ios::binary) << bytes;
            paths_.push_back(path);
        }
        // When the list cannot be made, ok_ stays false and both benchmarks skip instead of timing
        // a failing verify.
        ok_ = MakeList();
    }
    // Each file and the checksum file are unlinked first, because rmdir only removes an empty
    // directory.
    ~BootDirectory() {
        for (const auto &path : paths_) {
            unlink(path.c_str());
        }
        unlink((dir_ + "/" + updater::kVelaChecksumFileName).c_str());
        rmdir(dir_.c_str());
    }
    // A copy would run the destructor twice over the same directory.
    BootDirectory(const BootDirectory &) = delete;
    BootDirectory &operator=(const BootDirectory &) = delete;

    bool ok() const { return ok_; }
    const std::string &dir() const { return dir_; }
    const std::vector<std::string> &paths() const { return paths_; }

  private:
    // Works from inside dir_ so MakeChecksumLine is given bare file names and the list names files
    // relative to the directory. After the first failed line, the && stops later calls and blank
    // lines are written, but the file is still created.
    bool MakeList() {
        char previous[4096];
        if (getcwd(previous, sizeof(previous)) == nullptr || chdir(dir_.c_str()) != 0) {
            return false;
        }
        std::string text;
        bool made = true;
        for (const BootFile &file : kBootFiles) {
            std::string line;
            made = made && updater::MakeChecksumLine(file.name, &line) == VELA_CKSUM_OK;
            text += line + "\n";
        }
        std::ofstream(updater::kVelaChecksumFileName) << text;
        // The previous working directory is restored even when a line failed; a failed restore
        // also makes the result false.
        return chdir(previous) == 0 && made;
    }

    std::string dir_;
    std::vector<std::string> paths_;
    bool ok_ = false;
};

// Built on the first benchmark call and destroyed at exit, so both benchmarks time the same
// directory.
BootDirectory &Directory() {
    static BootDirectory directory;
    return directory;
}

void BM_ChecksumVerifyDirectory(benchmark::State &state) {
    BootDirectory &directory = Directory();
    if (!directory.ok()) {
        state.SkipWithError("no \"cksum -o 3\": run inside the appliance sandbox");
        return;
    }
    for (auto _ : state) {
        if (VELAChecksumFileVerify(directory.dir().c_str()) != VELA_CKSUM_OK) {
            state.SkipWithError("the directory does not verify");
            return;
        }
    }
}
// Real time is used because the cksum work runs in child processes, whose CPU time this process's
// timer would not count.
BENCHMARK(BM_ChecksumVerifyDirectory)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The same checksum command run once per file, output read and discarded.
void BM_ChecksumBareCommand(benchmark::State &state) {
    BootDirectory &directory = Directory();
    if (!directory.ok()) {
        state.SkipWithError("no \"cksum -o 3\": run inside the appliance sandbox");
        return;
    }
    char buffer[4096];
    for (auto _ : state) {
        for (const std::string &path : directory.paths()) {
            // One child per file, so each iteration starts five processes.
            FILE *output = VLIBCProcPopen(kVelaCksumProgram, "r", "-o", "3", path.c_str(), nullptr);
            // The output is drained before closing, so the child never blocks on a full pipe.
            while (output != nullptr && fread(buffer, 1, sizeof(buffer), output) > 0) {
            }
            // A nonzero close status counts as a failed run, and the benchmark stops.
            if (output == nullptr || VLIBCProcPclose(output) != 0) {
                state.SkipWithError("the checksum command failed");
                return;
            }
        }
    }
}
BENCHMARK(BM_ChecksumBareCommand)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
