// The update-directory tool: it checks its arguments, inputs and programs before it makes anything;
// it builds beside the target and renames the result into place, so that a failure or an
// interruption leaves nothing behind and a rerun works; it refuses an existing target unless that
// is an empty directory; and it copies the updater with the texts of the source tree, or of the
// installed package when it is installed itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/appliance.h"
#include "support/stand_in.h"
#include "support/storage.h"
#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

const std::string kSourceDir = VELA_SOURCE_DIR;
const std::string kTool = kSourceDir + "/tools/make-update-dir";
const std::string kVelacksum = std::string(VELA_BINARY_DIR) + "/tools/velacksum";
const std::string kUpdater = std::string(VELA_BINARY_DIR) + "/updater";

struct ToolRun {
    int status;          // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// Every name in `dir`, hidden ones included; empty when `dir` is missing.
std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class MakeUpdateDir : public testing::Test {
  protected:
    // The shell command that runs `tool` with the project's checksum tool and then `args`, with
    // the test's own $TMPDIR.
    std::string Command(const std::vector<std::string> &args,
                        const std::string &tool = kTool) const {
        // Appended piece by piece: GCC 12's Release inlining misreads literals put before strings.
        std::string command = "TMPDIR=";
        command.append(vela::ShellQuote(tmp_.path())).append(" ").append(vela::ShellQuote(tool));
        command.append(" --checksum-tool ").append(vela::ShellQuote(kVelacksum));
        for (const std::string &arg : args) {
            command.append(" ").append(vela::ShellQuote(arg));
        }
        return command;
    }

    ToolRun Run(const std::vector<std::string> &args, const std::string &tool = kTool) const {
        ToolRun run{-1, ""};
        FILE *pipe = popen((Command(args, tool) + " 2>&1").c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char buffer[512];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            run.output.append(buffer, n);
        }
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // A complete update directory: the boot files, VERSION, and a checksum file that lists them.
    static void ExpectBuilt(const std::string &dir) {
        for (const char *name : {"zImage", "rd.gz", "vender", "grub_cksum.vela", "GRUB_VER",
                                 "VelaBootLoader.efi", "bios.ROM", "VERSION"}) {
            EXPECT_TRUE(PathExists(dir + "/" + name)) << name;
        }
        const std::string list = ReadFile(dir + "/" + updater::kVelaChecksumFileName);
        for (const char *name : {"zImage", "rd.gz", "bios.ROM", "VERSION", "vendor"}) {
            EXPECT_NE(list.find(std::string(" ") + name + " "), std::string::npos) << name;
        }
    }

    void ExpectNothingLeft(const std::string &parent) const {
        EXPECT_EQ(Entries(parent), std::vector<std::string>{}) << "left beside the target";
        EXPECT_EQ(Entries(tmp_.path()), std::vector<std::string>{}) << "left in $TMPDIR";
    }

    std::string target() const { return parent_ / "upd@te"; }

    TempDir parent_;  // where the update directory goes
    TempDir tmp_;     // $TMPDIR of the runs
    TempDir inputs_;  // programs and files given to the runs
};

TEST_F(MakeUpdateDir, BadArgumentsExitWith2BeforeMakingAnything) {
    WriteFile(inputs_ / "not-a-program", "");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "give exactly one directory"},
        {{target(), parent_ / "other"}, "give exactly one directory"},
        {{""}, "give exactly one directory"},
        {{"--bogus", target()}, "unknown option --bogus"},
        {{target(), "--build"}, "give exactly one directory"},
        {{"--build"}, "--build wants a value"},
        {{"--updater"}, "--updater wants a value"},
        {{"--build", "25x", target()}, "--build wants a number"},
        {{"--root-mb", "-1", target()}, "--root-mb wants a number"},
        {{"--version", "6", target()}, "--version wants MAJOR.MINOR"},
        {{"--version", "6.2x", target()}, "--version wants MAJOR.MINOR"},
        {{"--checksum-tool", inputs_ / "missing", target()}, "no checksum tool"},
        {{"--updater", inputs_ / "missing", target()}, "is not an executable file"},
        {{"--updater", inputs_ / "not-a-program", target()}, "is not an executable file"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args) {
            shown.append("[").append(arg).append("] ");
        }
        SCOPED_TRACE(shown);
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output.rfind("make-update-dir: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        ExpectNothingLeft(parent_.path());
    }
}

TEST_F(MakeUpdateDir, AMissingProgramIsFoundBeforeAnythingIsMade) {
    testing_support::ScopedHiddenProgram hidden("/usr/bin/xz");
    ASSERT_TRUE(hidden.ok());
    const ToolRun run = Run({"--no-archive", target()});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output, "make-update-dir: needs xz, which is not installed\n");
    ExpectNothingLeft(parent_.path());
}

TEST_F(MakeUpdateDir, AnExistingTargetIsRefusedUnlessItIsAnEmptyDirectory) {
    ASSERT_EQ(mkdir(target().c_str(), 0755), 0);
    WriteFile(target() + "/kept", "mine\n");
    ToolRun run = Run({"--no-archive", target()});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("exists and is not an empty directory"), std::string::npos);
    EXPECT_EQ(Entries(target()), std::vector<std::string>{"kept"});
    EXPECT_EQ(Entries(parent_.path()), std::vector<std::string>{"upd@te"});

    testing_support::RemoveTree(target());
    WriteFile(target(), "a file\n");
    run = Run({"--no-archive", target()});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(ReadFile(target()), "a file\n");

    // An empty directory is replaced by the finished update.
    testing_support::RemoveTree(target());
    ASSERT_EQ(mkdir(target().c_str(), 0755), 0);
    run = Run({"--no-archive", target()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind(target() + ": build 25600 of vela_x86_64_vs920", 0), 0u)
        << run.output;
    ExpectBuilt(target());
    EXPECT_EQ(Entries(parent_.path()), std::vector<std::string>{"upd@te"});
    EXPECT_EQ(Entries(tmp_.path()), std::vector<std::string>{});
}

TEST_F(MakeUpdateDir, AFailureHalfwayLeavesNothingAndARerunWorks) {
    // A checksum tool that fails once everything else is written.
    const std::string failingTool = inputs_ / "failing-velacksum";
    WriteFile(failingTool, "#!/bin/sh\necho 'velacksum: cannot write' >&2\nexit 1\n");
    ASSERT_EQ(chmod(failingTool.c_str(), 0755), 0);
    ToolRun run = Run({"--checksum-tool", failingTool, "--root-mb", "1", target()});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("velacksum: cannot write"), std::string::npos) << run.output;
    ExpectNothingLeft(parent_.path());

    run = Run({"--root-mb", "1", target()});
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectBuilt(target());
    EXPECT_TRUE(PathExists(target() + "/hda1.tgz"));
    EXPECT_EQ(Entries(tmp_.path()), std::vector<std::string>{});

    // A file system that fills up while the boot files are written.
    const auto small = testing_support::ScopedMount::Tmpfs(parent_ / "small", 4096);
    ASSERT_TRUE(small && small->mounted());
    const std::string smallTarget = small->path() + "/upd@te";
    run = Run({"--no-archive", smallTarget});
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    ExpectNothingLeft(small->path());
}

TEST_F(MakeUpdateDir, WithProgressItSaysWhatItIsDoing) {
    // Without a terminal and without --progress it says nothing but its result.
    ToolRun run = Run({"--root-mb", "1", target()});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("make-update-dir: "), std::string::npos) << run.output;
    testing_support::RemoveTree(target());

    run = Run({"--progress", "--root-mb", "1", "--extras", target()});
    ASSERT_EQ(run.status, 0) << run.output;
    size_t at = 0;
    for (const char *phase :
         {"make-update-dir: boot files, factory partition files and BIOS image\n",
          "make-update-dir: root file system: 1 MiB of files\n",
          "make-update-dir: compressing the root file system into hda1.tgz\n",
          "make-update-dir: extras: packages/, indexdb.txz, velahdpack_img.txz\n",
          "make-update-dir: checksum.vela: a line for every file\n", "upd@te: build 25600"}) {
        SCOPED_TRACE(phase);
        at = run.output.find(phase, at);
        ASSERT_NE(at, std::string::npos) << run.output;
    }
    ExpectBuilt(target());
}

TEST_F(MakeUpdateDir, AnInterruptedRunLeavesNothing) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) {
            _exit(126);
        }
        execl(kTool.c_str(), kTool.c_str(), "--checksum-tool", kVelacksum.c_str(), "--root-mb",
              "24", target().c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Interrupted once it has begun to write.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Entries(parent_.path()).empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Entries(parent_.path()).empty()) << "the run never began to write";
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    ExpectNothingLeft(parent_.path());
}

TEST_F(MakeUpdateDir, CopiesTheUpdaterWithTheTextsOfTheSourceTree) {
    const ToolRun run = Run({"--no-archive", "--updater", kUpdater, target()});
    ASSERT_EQ(run.status, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(stat((target() + "/updater").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(ReadFile(target() + "/texts/enu/strings"),
              ReadFile(kSourceDir + "/texts/enu/strings"));
    EXPECT_NE(ReadFile(target() + "/" + updater::kVelaChecksumFileName).find(" updater "),
              std::string::npos);
}

TEST_F(MakeUpdateDir, InstalledItCopiesTheTextsOfThePackage) {
    // The installed layout: PREFIX/bin/make-update-dir and PREFIX/share/vela-updater/texts.
    const std::string installed = inputs_ / "usr/bin/make-update-dir";
    fs::create_directories(inputs_ / "usr/bin");
    fs::copy_file(kTool, installed);
    fs::create_directories(inputs_ / "usr/share/vela-updater/texts/enu");
    WriteFile(inputs_ / "usr/share/vela-updater/texts/enu/strings", "installed=\"yes\"\n");
    const ToolRun run = Run({"--no-archive", "--updater", kUpdater, target()}, installed);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(target() + "/texts/enu/strings"), "installed=\"yes\"\n");
}

}  // namespace
