// The checksum tool: what it writes for a directory the updater's verifier accepts, with and
// without a trailer; it verifies like the updater, refuses names it cannot list, and explains
// itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "updater/boot/boot_checksum.h"
#include "vlib_proc.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The tool beside the tests in the build tree.
std::string ToolPath() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/')) + "/../tools/velacksum";
}

struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool with `args` (each quoted), standard output and error together.
ToolRun RunTool(const std::vector<std::string> &args) {
    std::string command = vela::ShellQuote(ToolPath());
    for (const auto &arg : args) {
        command.append(" ").append(vela::ShellQuote(arg));
    }
    command += " 2>&1";
    ToolRun run{-1, ""};
    FILE *pipe = popen(command.c_str(), "r");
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

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// An update-like directory: kernel, RAM disk, small and empty files, a link, a FIFO, a
// subdirectory.
void FillUpdateDirectory(const TempDir &dir) {
    WriteFile(dir / "zImage", RandomBytes(300000, 1));
    WriteFile(dir / "rd.gz", RandomBytes(150001, 2));
    WriteFile(dir / "grub_cksum.vela", "ab");
    WriteFile(dir / "VERSION", "");
    ASSERT_EQ(symlink("zImage", (dir / "kernel").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "EFI").c_str(), 0755), 0);
    WriteFile(dir / "EFI/loader.efi", "not listed at the top\n");
}

TEST(ChecksumTool, WritesWhatTheVerifierAccepts) {
    TempDir dir;
    FillUpdateDirectory(dir);
    const ToolRun written = RunTool({"write", dir.path()});
    ASSERT_EQ(written.status, 0) << written.output;
    const std::vector<std::string> lines = Lines(ReadFile(dir / kVelaChecksumFileName));
    ASSERT_EQ(lines.size(), 6u);
    const char *names[] = {"VERSION", "fifo", "grub_cksum.vela", "kernel", "rd.gz", "zImage"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(std::string(" ") + names[i] + " "), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[3].rfind("0 6 kernel ", 0), 0u) << lines[3];
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);

    const ToolRun verified = RunTool({"verify", dir.path()});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, dir.path() + ": verified\n");

    // A changed byte is found by both.
    std::string kernel = ReadFile(dir / "zImage");
    kernel[100] = static_cast<char>(kernel[100] ^ 1);
    WriteFile(dir / "zImage", kernel);
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), VELA_CKSUM_ERR_MISMATCH);
    const ToolRun failed = RunTool({"verify", dir.path()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, dir.path() + ": failed: 0x3800 (format error or mismatch)\n");
}

TEST(ChecksumTool, TrailerOfTotals) {
    TempDir dir;
    FillUpdateDirectory(dir);
    ASSERT_EQ(RunTool({"write", "--trailer", dir.path()}).status, 0);
    std::vector<std::string> lines = Lines(ReadFile(dir / kVelaChecksumFileName));
    ASSERT_EQ(lines.size(), 7u);
    long long totals[3] = {0, 0, 0};
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        long long values[5] = {};
        char name[256];
        ASSERT_EQ(sscanf(lines[i].c_str(), "%lld %lld %255s %lld %lld", &values[0], &values[1],
                         name, &values[3], &values[4]),
                  5);
        totals[0] += values[1];
        totals[1] += values[3];
        totals[2] += values[4];
    }
    EXPECT_EQ(lines.back(), "# Velacksum " + std::to_string(totals[0]) + " " +
                                std::to_string(totals[1]) + " " + std::to_string(totals[2]));
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);

    // A trailer that disagrees fails the file.
    lines.back() = "# Velacksum " + std::to_string(totals[0] + 1) + " " +
                   std::to_string(totals[1]) + " " + std::to_string(totals[2]);
    std::string text;
    for (const auto &line : lines) {
        text += line + "\n";
    }
    WriteFile(dir / kVelaChecksumFileName, text);
    EXPECT_EQ(RunTool({"verify", dir.path()}).status, 1);
}

TEST(ChecksumTool, RefusesWhatItCannotList) {
    TempDir dir;
    WriteFile(dir / "a file", "blank in the name");
    WriteFile(dir / kVelaChecksumFileName, "old\n");
    const ToolRun run = RunTool({"write", dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot list \"a file\""), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(dir / kVelaChecksumFileName), "old\n") << "left as it was";

    EXPECT_EQ(RunTool({"write", dir / "missing"}).status, 1);
    EXPECT_EQ(RunTool({"verify", dir / "missing"}).status, 1);
}

TEST(ChecksumTool, HelpAndUsage) {
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *part : {"Usage: velacksum write [--trailer] DIR", "velacksum verify DIR",
                             "cksum -o 3", "# Velacksum", "Exit status"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"write"}, {"check", "/tmp"}, {"write", "--trailing", "/tmp"}}) {
        const ToolRun run = RunTool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.output.find("Usage:"), std::string::npos);
    }
}

}  // namespace
