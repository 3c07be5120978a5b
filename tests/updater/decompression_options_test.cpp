// The root archive's decompression on every CPU: the version check of xz, and a real placement of a
// multi-block archive with the real xz (run through a recording stand-in) giving the same bytes,
// progress and checksum line whether it ran on every CPU or fell back to one thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/checks/checks_test_util.h"
#include "updater/checksum/checksum_file.h"
#include "updater/payload.h"
#include "updater/program_stand_in.h"
#include "updater/run/run.h"
#include "updater/run/run_state.h"
#include "updater/status/status_report.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr char kVolume[] = "/volume1";
constexpr char kXzCalls[] = "/tmp/xz.calls";
constexpr char kPlaced[] = "/volume1/VelaUpgrade.tar";

TEST(XzDecompressesInParallel, FromXzFiveFourOnForBothTheToolAndTheLibrary) {
    struct Case {
        const char *robotVersion;
        bool parallel;
    } const cases[] = {
        {"XZ_VERSION=50040012\nLIBLZMA_VERSION=50040012\n", true},
        {"XZ_VERSION=50040002\nLIBLZMA_VERSION=50040002", true},
        {"XZ_VERSION=50060022\nLIBLZMA_VERSION=50060022\n", true},
        {"XZ_VERSION=60000002\nLIBLZMA_VERSION=60000002\n", true},
        {"XZ_VERSION=50020052\nLIBLZMA_VERSION=50020052\n", false},
        {"XZ_VERSION=50030052\nLIBLZMA_VERSION=50030052\n", false},
        {"XZ_VERSION=50040012\nLIBLZMA_VERSION=50020052\n", false},
        {"XZ_VERSION=50040012\n", false},
        {"LIBLZMA_VERSION=50040012\n", false},
        {"XZ_VERSION=5.4.1\nLIBLZMA_VERSION=50040012\n", false},
        {"XZ_VERSION=\nLIBLZMA_VERSION=50040012\n", false},
        {"XZ_VERSION=500400120000000000000\nLIBLZMA_VERSION=50040012\n", false},
        {"MY_XZ_VERSION=50040012\nLIBLZMA_VERSION=50040012\n", false},
        {"xz (XZ Utils) 5.4.1\nliblzma 5.4.1\n", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.robotVersion);
        EXPECT_EQ(updater::XzDecompressesInParallel(c.robotVersion), c.parallel);
    }
}

int UsableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// Keeps this thread, and the children it starts, on its first CPU for the life of the object.
class OnOneCpu {
  public:
    OnOneCpu() {
        CPU_ZERO(&saved_);
        EXPECT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    OnOneCpu(const OnOneCpu &) = delete;
    OnOneCpu &operator=(const OnOneCpu &) = delete;

  private:
    cpu_set_t saved_;
};

// Stand-ins for /usr/bin/xz: each records its arguments, one line per call, and then behaves as
// its script says; "exec real" runs the machine's xz.
std::string XzStandIn(const std::string &behaviour) {
    return std::string("#!/bin/sh\necho \"$*\" >> ") + kXzCalls + "\n" + behaviour + "\n";
}
const std::string kRealXz = "exec /usr/bin/xz.before-test \"$@\"";
// An xz of 5.2 that refuses the thread option, as one that does not know it would.
const std::string kOldXz =
    "case \"$*\" in\n"
    "  '--robot --version') printf 'XZ_VERSION=50020052\\nLIBLZMA_VERSION=50020052\\n'; exit 0 ;;\n"
    "  *-T*) echo 'xz: unrecognized option' >&2; exit 1 ;;\n"
    "esac\n" +
    kRealXz;
// An xz that knows no "--robot --version" (as small embedded ones do not).
const std::string kXzWithoutRobot =
    "case \"$*\" in\n"
    "  *--robot*) echo 'xz: unrecognized option --robot' >&2; exit 1 ;;\n"
    "esac\n" +
    kRealXz;

std::vector<std::string> RecordedXzCalls() {
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(kXzCalls));
    for (std::string line; std::getline(in, line);) {
        calls.push_back(line);
    }
    return calls;
}

// The number of blocks of an xz archive ("xz --robot --list": the third field of its "file" line).
int BlocksOf(const std::string &archive) {
    const std::string list = "/tmp/xz.list";
    EXPECT_EQ(RunShell("xz --robot --list " + vela::ShellQuote(archive) + " > " + list), 0);
    std::istringstream in(ReadFile(list));
    unlink(list.c_str());
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind;
        int streams = 0;
        int blocks = 0;
        if (fields >> kind >> streams >> blocks && kind == "file") {
            return blocks;
        }
    }
    return 0;
}

class DecompressionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(volume_->mounted());
        testing_support::ClearSyslog();
        unlink(updater::kProgressFile);
        unlink(kXzCalls);
        updater::Settings settings;
        updater::CopyText(settings.szTargetVolume, kVolume);
        settings.forceDecompress = 1;
        run_ = std::make_unique<updater::Run>(settings);
        run_->updateDir = updateDir_.path();
        tar_ = MakeMultiBlockArchive();
        run_->patch.extractSize = static_cast<int64_t>(tar_.size() / 1024);
    }
    void TearDown() override {
        unlink(updater::kProgressFile);
        unlink(kXzCalls);
    }

    // PlacePayload of the update run under test.
    int PlacePayload() { return ::PlacePayload(*run_); }
    void RemovePlacedPayload() { ::RemovePlacedPayload(*run_); }

    std::string Archive() const { return updateDir_ / "hda1.tgz"; }

    // "hda1.tgz": an xz archive of many blocks, as the multi-threaded compressor of a release
    // build makes it, of a tar of text that compresses like a root file system's. Returns the
    // tar's bytes.
    std::string MakeMultiBlockArchive() {
        TempDir tree;
        std::filesystem::create_directories(tree / "usr/share/doc");
        std::string text;
        for (int line = 0; text.size() < 1536 * 1024; ++line) {
            text += "line " + std::to_string(line) + " of the manual, " +
                    std::to_string(line * 7919 % 104729) + "\n";
        }
        WriteFile(tree / "usr/share/doc/manual.txt", text);
        const std::string tar = tree.path() + ".tar";
        EXPECT_EQ(RunShell("tar -C " + vela::ShellQuote(tree.path()) + " -cf " +
                           vela::ShellQuote(tar) + " . && xz -T2 --block-size=131072 -c " +
                           vela::ShellQuote(tar) + " > " + vela::ShellQuote(Archive())),
                  0);
        EXPECT_GT(BlocksOf(Archive()), 1) << "the archive has a single block";
        std::string bytes = ReadFile(tar);
        unlink(tar.c_str());
        return bytes;
    }

    // Places the archive and checks that the result is the same whichever way xz ran.
    void PlaceAndExpectTheSameResult() {
        ASSERT_EQ(PlacePayload(), 0);
        EXPECT_TRUE(ReadFile(kPlaced) == tar_) << "the decompressed bytes differ";
        EXPECT_EQ(ReadFile(updater::kProgressFile), "C:70:      ");
        EXPECT_EQ(VELAChecksumFileVerify(kVolume), 0);
        checks_test::SyncSyslog();
        EXPECT_TRUE(checks_test::LoggedAs("updater", "Decompress hda1.tgz to VelaUpgrade.tar"));
        EXPECT_TRUE(checks_test::LoggedAs("updater",
                                          std::string("checksum of ") + kPlaced + " is written"));
    }

    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 16 * 1024);
    TempDir updateDir_;
    std::string tar_;
    std::unique_ptr<updater::Run> run_;
};

TEST_F(DecompressionTest, EveryCpuWhenTheMachineAndItsXzAllowIt) {
    if (UsableCpus() < 2) {
        GTEST_SKIP() << "one CPU: nothing to decompress in parallel on";
    }
    updater_test::ProgramStandIn xz("/usr/bin/xz", XzStandIn(kRealXz));
    PlaceAndExpectTheSameResult();
    EXPECT_EQ(RecordedXzCalls(), (std::vector<std::string>{"--robot --version", "-T0 -cd"}));
}

// xz reads the archive on its standard input, from the descriptor that was checked to be the
// update's regular file: an archive replaced once the decompression has started is not read.
TEST_F(DecompressionTest, TheArchiveReadIsTheOneThatWasChecked) {
    updater_test::ProgramStandIn xz(
        "/usr/bin/xz", XzStandIn("case \"$*\" in *-cd*) echo 'not an archive' > " +
                                 vela::ShellQuote(Archive() + ".new") + " && mv " +
                                 vela::ShellQuote(Archive() + ".new") + " " +
                                 vela::ShellQuote(Archive()) + " ;; esac\n" + kRealXz));
    PlaceAndExpectTheSameResult();
    EXPECT_EQ(ReadFile(Archive()), "not an archive\n");
}

// The command stays "xz -cd" where threads are not to be had; the result is the same. The archive
// comes on standard input, so it is never named.
TEST_F(DecompressionTest, OneThreadWhereThreadsAreNotSupported) {
    struct Case {
        const char *label;
        bool oneCpu;
        const std::string &xz;
        std::vector<std::string> calls;  // besides the decompression "-cd"
    } const cases[] = {
        {"one CPU: xz is not even asked", true, kRealXz, {}},
        {"xz 5.2, which refuses -T", false, kOldXz, {"--robot --version"}},
        {"xz without --robot", false, kXzWithoutRobot, {"--robot --version"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.oneCpu && UsableCpus() < 2) {
            continue;  // a machine of one CPU never asks
        }
        std::unique_ptr<OnOneCpu> oneCpu;
        if (c.oneCpu) {
            oneCpu = std::make_unique<OnOneCpu>();
        }
        updater_test::ProgramStandIn xz("/usr/bin/xz", XzStandIn(c.xz));
        PlaceAndExpectTheSameResult();
        std::vector<std::string> expected = c.calls;
        expected.push_back("-cd");
        EXPECT_EQ(RecordedXzCalls(), expected);
        RemovePlacedPayload();
        unlink((std::string(kVolume) + "/checksum.vela").c_str());
        unlink(kXzCalls);
        testing_support::ClearSyslog();
    }
}

// A failed decompression logs its command line: xz, its options and the destination (the archive
// comes on its standard input).
TEST_F(DecompressionTest, FailedDecompressionLogsTheCommandItRan) {
    WriteFile(Archive(), "not an xz archive");
    const std::string quoted = "> " + vela::ShellQuote(kPlaced);
    {
        OnOneCpu oneCpu;
        EXPECT_NE(PlacePayload(), 0);
    }
    EXPECT_FALSE(PathExists(kPlaced));
    checks_test::SyncSyslog();
    EXPECT_TRUE(
        checks_test::LoggedAs("updater", "UPDTExecute(/usr/bin/xz -cd " + quoted + ") fail."));
    if (UsableCpus() < 2) {
        return;
    }
    testing_support::ClearSyslog();
    EXPECT_NE(PlacePayload(), 0);
    EXPECT_FALSE(PathExists(kPlaced));
    checks_test::SyncSyslog();
    EXPECT_TRUE(
        checks_test::LoggedAs("updater", "UPDTExecute(/usr/bin/xz -T0 -cd " + quoted + ") fail."));
}

}  // namespace
