// The checksum tool: what it writes for a directory the updater's verifier accepts, with and
// without a trailer; it verifies like the updater, refuses names it cannot list, and explains
// itself. It handles names that look like options, runs beside itself without sharing the
// appliance's temporary file, and works on a build host whose cksum is coreutils' (which refuses
// "-o 3"), or says why it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/stand_in.h"
#include "support/storage.h"
#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::ScopedStandIn;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The tool beside the tests in the build tree.
std::string ToolPath() {
    // readlink does not end the text with a NUL, so one byte of the buffer is kept free and the
    // string is built from the returned length; on failure n is -1 and the path is empty.
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    // The path is the test binary's directory plus a relative step, e.g. /b/tests/velacksum_test
    // gives /b/tests/../tools/velacksum; with an empty path, rfind gives npos and the result is
    // just "/../tools/velacksum".
    return path.substr(0, path.rfind('/')) + "/../tools/velacksum";
}

// The machine's own cksum (coreutils), kept in the sandbox where the stand-in runs it: it refuses
// "-o 3" and gives the POSIX checksum by default, as on a Debian build host.
constexpr char kHostCksum[] = "/usr/lib/appliance/cksum-posix";

// status is the tool's exit code, or -1 when popen failed or the shell did not exit normally;
// output holds standard output and error mixed, in the order they were written.
struct ToolRun {
    int status;
    std::string output;
};

// The shell command that runs the tool with `args` (each quoted), standard error on standard
// output.
std::string ToolCommand(const std::vector<std::string> &args) {
    // Each word is quoted on its own, so names with blanks or leading dashes reach the tool as
    // single arguments and are not read by the shell.
    std::string command = vela::ShellQuote(ToolPath());
    for (const auto &arg : args) {
        command.append(" ").append(vela::ShellQuote(arg));
    }
    // The redirection comes after every argument, so error messages go into the same pipe and the
    // tests can compare whole messages.
    return command + " 2>&1";
}

// Reads everything from a popen stream and closes it.
ToolRun Finish(FILE *pipe) {
    // A null stream, from a popen that failed, gives status -1 and no output, which never matches
    // an expected exit code.
    ToolRun run{-1, ""};
    if (pipe == nullptr) {
        return run;
    }
    char buffer[512];
    size_t n = 0;
    // The stream is read to its end before pclose, so all the output is collected before pclose
    // waits for the shell to finish.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // A tool killed by a signal reports -1, so a crash can never pass for exit status 0, 1 or 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the tool with `args`, standard output and error together.
ToolRun RunTool(const std::vector<std::string> &args) {
    // Finish handles a null result from popen, so a failed start shows up as status -1.
    return Finish(popen(ToolCommand(args).c_str(), "r"));
}

// The first `count` blank-separated words of `line`, joined by single blanks.
std::string FirstWords(const std::string &line, size_t count) {
    // Extraction with >> skips any run of whitespace and stops early on short lines, e.g. "12  34
    // name 56 78" with count 3 gives "12 34 name".
    std::istringstream in(line);
    std::string words;
    std::string word;
    for (size_t i = 0; i < count && in >> word; ++i) {
        words += (i == 0 ? "" : " ") + word;
    }
    return words;
}

// Splits on newlines with getline, so a final newline adds no empty entry: "a\nb\n" gives {"a",
// "b"}.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The generator is seeded, so the same size and seed always give the same bytes; the build-host
// test relies on this to put rd.gz back exactly as it was.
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
    // zImage and rd.gz are large random files of different sizes, grub_cksum.vela is two bytes,
    // and VERSION is empty, so the listing covers both small and empty files.
    WriteFile(dir / "zImage", RandomBytes(300000, 1));
    WriteFile(dir / "rd.gz", RandomBytes(150001, 2));
    WriteFile(dir / "grub_cksum.vela", "ab");
    WriteFile(dir / "VERSION", "");
    ASSERT_EQ(symlink("zImage", (dir / "kernel").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The EFI subdirectory and the file inside it are not listed; the next test expects six lines,
    // one for each top-level entry that is not a directory.
    ASSERT_EQ(mkdir((dir / "EFI").c_str(), 0755), 0);
    WriteFile(dir / "EFI/loader.efi", "not listed at the top\n");
}

TEST(ChecksumTool, WritesWhatTheVerifierAccepts) {
    TempDir dir;
    FillUpdateDirectory(dir);
    const ToolRun written = RunTool({"write", dir.path()});
    ASSERT_EQ(written.status, 0) << written.output;
    // Six lines are expected: the link and the FIFO are listed along with the four regular files.
    const std::vector<std::string> lines = Lines(ReadFile(dir / updater::kVelaChecksumFileName));
    ASSERT_EQ(lines.size(), 6u);
    // Lines come in byte order, so "VERSION" (capital V) sorts before "fifo" and
    // "grub_cksum.vela".
    const char *names[] = {"VERSION", "fifo", "grub_cksum.vela", "kernel", "rd.gz", "zImage"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(std::string(" ") + names[i] + " "), std::string::npos) << lines[i];
    }
    // The link's line begins with checksum 0 and length 6, which is the length of its target's
    // name "zImage", not the 300000 bytes of the file it points to.
    EXPECT_EQ(lines[3].rfind("0 6 kernel ", 0), 0u) << lines[3];
    // The in-process verifier and the tool's verify mode must both accept the same file.
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);

    const ToolRun verified = RunTool({"verify", dir.path()});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.output, dir.path() + ": verified\n");

    // A changed byte is found by both.
    std::string kernel = ReadFile(dir / "zImage");
    // Flipping one bit at offset 100 keeps the size the same, so the failure comes from the
    // content and not from the length.
    kernel[100] = static_cast<char>(kernel[100] ^ 1);
    WriteFile(dir / "zImage", kernel);
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), VELA_CKSUM_ERR_MISMATCH);
    const ToolRun failed = RunTool({"verify", dir.path()});
    EXPECT_EQ(failed.status, 1);
    // rfind(prefix, 0) == 0 tests whether the output starts with the prefix; the middle of the
    // message is left unchecked.
    EXPECT_EQ(failed.output.rfind(dir.path() + ": failed: zImage: ", 0), 0u) << failed.output;
    EXPECT_TRUE(failed.output.ends_with(" (result 0x3800)\n")) << failed.output;
}

// The listed file's line in `dir`'s checksum file, split into its five words.
std::vector<std::string> LineOf(const TempDir &dir, const std::string &name) {
    // The words are checksum, length, name, anchor and sample; a line is chosen by its third word.
    for (const std::string &line : Lines(ReadFile(dir / updater::kVelaChecksumFileName))) {
        std::istringstream in(line);
        std::vector<std::string> words(5);
        if (in >> words[0] >> words[1] >> words[2] >> words[3] >> words[4] && words[2] == name) {
            return words;
        }
    }
    // Five "0" words are returned after the failure, so the callers' stoll calls still get numbers
    // instead of throwing.
    ADD_FAILURE() << "no line for " << name;
    return std::vector<std::string>(5, "0");
}

TEST(ChecksumTool, NamesWhereVerificationStoppedAndWhy) {
    // The kernel's sample offset (anchor minus length) and a byte far from the sampled ones.
    TempDir probe;
    FillUpdateDirectory(probe);
    ASSERT_EQ(RunTool({"write", probe.path()}).status, 0);
    const std::vector<std::string> kernel = LineOf(probe, "zImage");
    // The offset is the anchor minus the length, e.g. an anchor of 300123 on a 300000-byte file
    // gives offset 123.
    const long long length = std::stoll(kernel[1]);
    const long long offset = std::stoll(kernel[3]) - length;
    struct Case {
        const char *name;
        std::function<void(const TempDir &)> change;
        std::string says;  // what follows "<dir>: failed: "
    } const cases[] = {
        {"missing", [](const TempDir &dir) { unlink((dir / "rd.gz").c_str()); },
         "rd.gz: missing (result 0x2700)"},
        {"longer",
         [](const TempDir &dir) { WriteFile(dir / "zImage", ReadFile(dir / "zImage") + "x"); },
         "zImage: size 300001 bytes, its line says 300000 (result 0x3800)"},
        {"checksum",
         [&](const TempDir &dir) {
             std::string bytes = ReadFile(dir / "zImage");
             // This byte lies half the file away from the sample offset, wrapping at the end
             // (offset 123 of 300000 gives 150123), so the checksum changes but the sampled byte
             // does not, and the report says "checksum" rather than "sample".
             const size_t far = static_cast<size_t>((offset + length / 2) % length);
             bytes[far] = static_cast<char>(bytes[far] ^ 1);
             WriteFile(dir / "zImage", bytes);
         },
         "zImage: checksum "},
        {"sample",
         [&](const TempDir &dir) {
             std::string bytes = ReadFile(dir / "zImage");
             // Changing the sampled byte itself is reported as a sample failure at that offset;
             // the expected text stops before the byte values.
             bytes[static_cast<size_t>(offset)] =
                 static_cast<char>(bytes[static_cast<size_t>(offset)] + 1);
             WriteFile(dir / "zImage", bytes);
         },
         "zImage: sample at offset " + std::to_string(offset) + " is "},
        {"malformed line",
         [](const TempDir &dir) {
             WriteFile(dir / updater::kVelaChecksumFileName,
                       ReadFile(dir / updater::kVelaChecksumFileName) + "12 34 name\n");
         },
         "line 7 of checksum.vela is malformed (result 0x3800)"},
        {"trailer",
         [](const TempDir &dir) {
             WriteFile(dir / updater::kVelaChecksumFileName,
                       ReadFile(dir / updater::kVelaChecksumFileName) + "# Velacksum 1 2 3\n");
         },
         "the trailer (line 7 of checksum.vela) does not match the totals of the lines (result "
         "0x3800)"},
        {"no list",
         [](const TempDir &dir) { unlink((dir / updater::kVelaChecksumFileName).c_str()); },
         "checksum.vela cannot be read (result 0x900)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a fresh copy; cp -a of "/." also copies the link and the FIFO as they
        // are, and probe stays unchanged for the check at the end.
        TempDir dir;
        ASSERT_EQ(RunShell("cp -a " + vela::ShellQuote(probe.path()) + "/. " +
                           vela::ShellQuote(dir.path())),
                  0);
        c.change(dir);
        const ToolRun run = RunTool({"verify", dir.path()});
        EXPECT_EQ(run.status, 1);
        // Only the start of the message is compared, because the checksum and sample cases go on
        // with values that depend on the data.
        EXPECT_EQ(run.output.rfind(dir.path() + ": failed: " + c.says, 0), 0u) << run.output;
    }
    // The verifier's record behind it, for the updater's own messages.
    TempDir dir;
    ASSERT_EQ(
        RunShell("cp -a " + vela::ShellQuote(probe.path()) + "/. " + vela::ShellQuote(dir.path())),
        0);
    WriteFile(dir / "zImage", ReadFile(dir / "zImage") + "x");
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), VELA_CKSUM_ERR_MISMATCH);
    const updater::ChecksumFailure failure = updater::LastChecksumFailure();
    EXPECT_EQ(failure.kind, updater::ChecksumFailureKind::kSize);
    EXPECT_EQ(failure.name, "zImage");
    EXPECT_EQ(failure.line, 6);
    EXPECT_EQ(updater::LastChecksumFailureName(), "zImage");
    // A successful verify clears the record, so the record only ever describes the most recent
    // call.
    EXPECT_EQ(VELAChecksumFileVerify(probe.path().c_str()), 0);
    EXPECT_EQ(updater::LastChecksumFailure().kind, updater::ChecksumFailureKind::kNone);
    EXPECT_EQ(updater::LastChecksumFailureName(), "");
}

TEST(ChecksumTool, TrailerOfTotals) {
    TempDir dir;
    FillUpdateDirectory(dir);
    // With --trailer, a seventh line holds the totals.
    ASSERT_EQ(RunTool({"write", "--trailer", dir.path()}).status, 0);
    std::vector<std::string> lines = Lines(ReadFile(dir / updater::kVelaChecksumFileName));
    ASSERT_EQ(lines.size(), 7u);
    long long totals[3] = {0, 0, 0};
    // The last line, the trailer, is left out of the sums.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        long long values[5] = {};
        char name[256];
        ASSERT_EQ(sscanf(lines[i].c_str(), "%lld %lld %255s %lld %lld", &values[0], &values[1],
                         name, &values[3], &values[4]),
                  5);
        // The trailer sums the second, fourth and fifth words: lengths, anchors and samples.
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
    WriteFile(dir / updater::kVelaChecksumFileName, text);
    EXPECT_EQ(RunTool({"verify", dir.path()}).status, 1);
}

TEST(ChecksumTool, RefusesWhatItCannotList) {
    TempDir dir;
    // Words on a line are separated by blanks, so a name containing a blank cannot be listed.
    WriteFile(dir / "a file", "blank in the name");
    WriteFile(dir / updater::kVelaChecksumFileName, "old\n");
    const ToolRun run = RunTool({"write", dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot list \"a file\""), std::string::npos) << run.output;
    // The refusal leaves the existing checksum file as it was.
    EXPECT_EQ(ReadFile(dir / updater::kVelaChecksumFileName), "old\n") << "left as it was";

    // A directory that does not exist fails both modes with status 1.
    EXPECT_EQ(RunTool({"write", dir / "missing"}).status, 1);
    EXPECT_EQ(RunTool({"verify", dir / "missing"}).status, 1);
}

TEST(ChecksumTool, HelpAndUsage) {
    // --help exits 0. Usage errors below exit 2, which is different from the 1 used when writing
    // or verifying fails.
    const ToolRun help = RunTool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *part : {"Usage: velacksum write [--trailer] DIR", "velacksum verify DIR",
                             "cksum -o 3", "# Velacksum", "Exit status"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    // A usage error says what was wrong, then gives the synopsis, not the whole help.
    const struct {
        std::vector<std::string> args;
        const char *says;
    } errors[] = {
        {{}, "velacksum: no command given (write or verify)\n"},
        {{"write"}, "velacksum: write needs a directory\n"},
        {{"verify", "--trailer"}, "velacksum: unknown option \"--trailer\" for verify\n"},
        {{"check", "/tmp"}, "velacksum: unknown command \"check\" (write or verify)\n"},
        {{"write", "--trailing", "/tmp"}, "velacksum: unknown option \"--trailing\" for write\n"},
        {{"verify", "/tmp", "/run"}, "velacksum: verify takes one directory, not 2 words\n"},
    };
    for (const auto &error : errors) {
        SCOPED_TRACE(error.says);
        const ToolRun run = RunTool(error.args);
        EXPECT_EQ(run.status, 2);
        // The specific complaint comes first, then the synopsis; "Exit status" is missing because
        // only the full help contains it.
        EXPECT_EQ(run.output.rfind(error.says, 0), 0u) << run.output;
        EXPECT_NE(run.output.find("Usage: velacksum write [--trailer] DIR\n"), std::string::npos);
        EXPECT_EQ(run.output.find("Exit status"), std::string::npos) << "the whole help";
    }
}

TEST(ChecksumTool, NamesThatLookLikeOptions) {
    TempDir dir;
    WriteFile(dir / "-x", "a name with a leading dash\n");
    WriteFile(dir / "--trailer", RandomBytes(5000, 3));
    WriteFile(dir / "zImage", RandomBytes(70000, 4));
    const ToolRun written = RunTool({"write", dir.path()});
    ASSERT_EQ(written.status, 0) << written.output;
    const std::vector<std::string> lines = Lines(ReadFile(dir / updater::kVelaChecksumFileName));
    ASSERT_EQ(lines.size(), 3u);
    // Byte order puts "--trailer" before "-x", since '-' sorts before 'x'.
    const char *names[] = {"--trailer", "-x", "zImage"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The bare name, exactly as the other lines carry theirs.
        std::istringstream in(lines[i]);
        std::string checksum, length, name, anchor, sample, rest;
        ASSERT_TRUE(in >> checksum >> length >> name >> anchor >> sample);
        // Exactly five words are expected: the name appears bare, with nothing in front of it and
        // nothing after the five words.
        EXPECT_FALSE(in >> rest);
        EXPECT_EQ(name, names[i]);
        // The length word is the file's size in bytes.
        EXPECT_EQ(length, std::to_string(ReadFile(dir / names[i]).size()));
    }
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);
    const ToolRun verified = RunTool({"verify", dir.path()});
    EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST(ChecksumTool, RunsAtOnceWithoutSharingATemporaryFile) {
    // The appliance's verifier keeps the command's output in one fixed file: the tool's runs keep
    // theirs apart, under $TMPDIR, and leave the fixed one alone.
    WriteFile(updater::kVelaCksumTmpPath, "the appliance's\n");
    TempDir scratch;
    TempDir first;
    TempDir second;
    for (int i = 0; i < 16; ++i) {
        WriteFile(first / ("file" + std::to_string(i)), RandomBytes(3000 + 17 * i, 100 + i));
        WriteFile(second / ("file" + std::to_string(i)), RandomBytes(9000 + 5 * i, 200 + i));
    }
    std::vector<FILE *> runs;
    for (const TempDir *dir : {&first, &second}) {
        // Both runs share one $TMPDIR, so files with clashing names there would make them
        // interfere.
        const std::string env = "TMPDIR=" + vela::ShellQuote(scratch.path()) + " ";
        const std::string command = env + ToolCommand({"write", dir->path()}) +
                                    " && for round in 1 2; do " + env +
                                    ToolCommand({"verify", dir->path()}) + " || exit 1; done";
        // Both commands are started before either one is read, so their write and two verify
        // rounds overlap.
        runs.push_back(popen(command.c_str(), "r"));
    }
    for (FILE *run : runs) {
        const ToolRun done = Finish(run);
        EXPECT_EQ(done.status, 0) << done.output;
    }
    EXPECT_EQ(ReadFile(updater::kVelaCksumTmpPath), "the appliance's\n");
    // An empty scratch directory shows that every run removed its own temporary files.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "temporary files left in $TMPDIR";
    EXPECT_EQ(VELAChecksumFileVerify(first.path().c_str()), 0);
    EXPECT_EQ(VELAChecksumFileVerify(second.path().c_str()), 0);
    unlink(updater::kVelaCksumTmpPath);
}

TEST(ChecksumToolOnBuildHost, UsesTheDefaultAlgorithmWhereMinusO3IsRefused) {
    TempDir dir;
    FillUpdateDirectory(dir);
    WriteFile(dir / "-x", RandomBytes(4096, 5));
    ASSERT_EQ(RunTool({"write", dir.path()}).status, 0);
    const std::vector<std::string> onAppliance =
        Lines(ReadFile(dir / updater::kVelaChecksumFileName));
    {
        ScopedStandIn coreutils(kHostCksum, kVelaCksumProgram);
        ASSERT_TRUE(coreutils.ok());
        ASSERT_NE(RunShell(std::string(kVelaCksumProgram) + " -o 3 </dev/null >/dev/null 2>&1"), 0)
            << "this cksum takes -o 3";

        const ToolRun written = RunTool({"write", "--trailer", dir.path()});
        ASSERT_EQ(written.status, 0) << written.output;
        const std::vector<std::string> onHost =
            Lines(ReadFile(dir / updater::kVelaChecksumFileName));
        // The trailer adds one line to the six written earlier.
        ASSERT_EQ(onHost.size(), onAppliance.size() + 1);
        for (size_t i = 0; i < onAppliance.size(); ++i) {
            // Only checksum, length and name are compared with the lines written using the
            // appliance's program.
            EXPECT_EQ(FirstWords(onHost[i], 3), FirstWords(onAppliance[i], 3));
        }
        const ToolRun verified = RunTool({"verify", dir.path()});
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(verified.output, dir.path() + ": verified\n");

        // Seed 6 keeps the size of 150001 bytes but changes the content.
        WriteFile(dir / "rd.gz", RandomBytes(150001, 6));
        const ToolRun failed = RunTool({"verify", dir.path()});
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.output.rfind(dir.path() + ": failed: rd.gz: ", 0), 0u) << failed.output;
        // Seed 2 puts back the original bytes, so the verification after the block succeeds.
        WriteFile(dir / "rd.gz", RandomBytes(150001, 2));
    }
    // What a build host wrote is what the appliance accepts.
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);
}

// Both modes fail with exactly `says` and leave the checksum file of a directory as it was.
void ExpectRefusal(const std::string &says) {
    // One file and an old checksum file give both modes something to refuse without changing
    // anything.
    TempDir dir;
    WriteFile(dir / "zImage", RandomBytes(1000, 7));
    WriteFile(dir / updater::kVelaChecksumFileName, "old\n");
    for (const char *mode : {"write", "verify"}) {
        SCOPED_TRACE(mode);
        const ToolRun run = RunTool({mode, dir.path()});
        EXPECT_EQ(run.status, 1);
        // The whole output must equal the message, so nothing else may be printed.
        EXPECT_EQ(run.output, says);
    }
    EXPECT_EQ(ReadFile(dir / updater::kVelaChecksumFileName), "old\n");
}

TEST(ChecksumToolOnBuildHost, SaysWhenThereIsNoChecksumProgram) {
    // The program is hidden for the lifetime of this object, so the tool cannot start it.
    testing_support::ScopedHiddenProgram hidden(kVelaCksumProgram);
    ASSERT_TRUE(hidden.ok());
    ExpectRefusal("velacksum: cannot run /usr/bin/cksum: No such file or directory\n");
}

TEST(ChecksumToolOnBuildHost, SaysWhatTheChecksumProgramSaid) {
    ScopedStandIn failing("cksum-failing", kVelaCksumProgram);
    ASSERT_TRUE(failing.ok());
    ExpectRefusal(
        "velacksum: /usr/bin/cksum refuses \"-o 3\" (cksum: invalid option -- 'o' Try 'cksum "
        "--help' for more information.) and fails without it (cksum: standard input: "
        "Input/output error)\n");
}

}  // namespace
