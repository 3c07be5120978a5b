// The boot checksum file: sampling, verification with every result code, malformed input, the
// fixed temporary file, the boot and factory entry points and the one-line writer. Lines are
// built here independently, from the machine's own POSIX checksum and the bytes of each file.
#include "updater/checksum/checksum_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/storage.h"
#include "updater/boot/boot_patch.h"
#include "updater/boot/boot_test_util.h"
#include "updater/boot/factory.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_proc.h"

using boot_test::LoggedByOperation;
using boot_test::SyncSyslog;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The machine's own cksum, which the sandbox's "cksum -o 3" stand-in runs.
constexpr char kPosixCksum[] = "/usr/lib/appliance/cksum-posix";

// "<checksum> <length>" as the machine's POSIX checksum gives them.
std::string PosixChecksumWords(const std::string &path) {
    // The path is shell-quoted because popen hands the command to the shell.
    std::string command = std::string(kPosixCksum) + " " + vela::ShellQuote(path);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // Any failure returns an empty string, so the line built from it lacks its first two
        // fields.
        return {};
    }
    char crc[64] = {};
    char length[64] = {};
    // The first two words of the output are taken as the checksum and the length; fewer than two
    // also gives the empty string.
    const int got = fscanf(pipe, "%63s %63s", crc, length);
    pclose(pipe);
    return got == 2 ? std::string(crc) + " " + length : std::string();
}

// The line the writer makes for `name` in `dir` when it samples at `offset` (an offset whose four
// bytes lie inside the file, or 0 for a file shorter than four bytes).
std::string LineFor(const std::string &dir, const std::string &name, long offset) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // For a symbolic link nothing is read: the checksum field is 0, the length is the size lstat
    // reports for the link, and the sample is the offset itself, so "kernel" pointing at "zImage"
    // with offset 2 gives "0 6 kernel 8 2".
    if (S_ISLNK(st.st_mode)) {
        return "0 " + std::to_string(st.st_size) + " " + name + " " +
               std::to_string(st.st_size + offset) + " " + std::to_string(offset);
    }
    const std::string content = ReadFile(path);
    // An empty file gets an anchor of 0 and the fixed sample 2767, whatever offset is asked for.
    if (content.empty()) {
        return PosixChecksumWords(path) + " " + name + " 0 2767";
    }
    // The sample sums up to four bytes as unsigned values starting at offset, and the anchor
    // stored is length plus offset; for "ab" at offset 0 that is 97 + 98 = 195 with anchor 2,
    // giving "... ab 2 195".
    long sample = 0;
    for (long i = offset; i < offset + 4 && i < static_cast<long>(content.size()); ++i) {
        sample += static_cast<unsigned char>(content[static_cast<size_t>(i)]);
    }
    return PosixChecksumWords(path) + " " + name + " " +
           std::to_string(static_cast<long>(content.size()) + offset) + " " +
           std::to_string(sample);
}

std::string RandomBytes(size_t size, unsigned seed) {
    // A fixed seed makes each file's content the same on every run, and different seeds give
    // different files.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// result is the fingerprint function's return; offset goes in as the anchor and comes back as the
// offset chosen.
struct Fingerprint {
    int result;
    int64_t offset;
    int64_t sample;
    int64_t length;
};

Fingerprint Sample(const std::string &path, int64_t anchor) {
    // sample and length start at -1 so a failing call that writes neither leaves them visibly
    // untouched.
    Fingerprint print{0, anchor, -1, -1};
    print.result = VELAFileFingerprint(path.c_str(), &print.offset, &print.sample, &print.length);
    return print;
}

TEST(FileFingerprint, EveryFileType) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    WriteFile(dir / "empty", "");
    ASSERT_EQ(symlink("a/target/name", (dir / "link").c_str()), 0);  // 13 bytes, dangling
    WriteFile(dir / "ten", "ABCDEFGHIJ");
    WriteFile(dir / "four", "abcd");
    WriteFile(dir / "three", "\x01\x02\xff");
    const int sumCDEF = 'C' + 'D' + 'E' + 'F';
    const int sumEFGH = 'E' + 'F' + 'G' + 'H';
    const int sumABCD = 'a' + 'b' + 'c' + 'd';
    // Device nodes, the FIFO and /dev/null each get a fixed offset and sample with length 0,
    // whatever the anchor; for regular files the offset is anchor minus length, moved back four
    // when fewer than four bytes follow it. For "ten" with anchor 18 offset 8 has only two bytes
    // after it, so it moves to 4 and samples EFGH; for "four" with anchor 5 moving back would go
    // below 0, so it becomes length - 4 = 0.
    struct Case {
        std::string name;
        int64_t anchor;
        Fingerprint expected;
    } cases[] = {
        {"block", 5000, {0, 117, 2552, 0}},
        {"/dev/null", 5000, {0, 130, 1814, 0}},
        {"fifo", -1, {0, 51, 1824, 0}},
        {"empty", 99, {0, 0, 2767, 0}},
        {"link", 13 + 6, {0, 6, 6, 13}},       // nothing is read, the offset is the sample
        {"ten", 10 + 2, {0, 2, sumCDEF, 10}},  // well inside
        {"ten", 10 + 8, {0, 4, sumEFGH, 10}},  // near the end: moved back by four
        {"ten", 10 + 7, {0, 3, 'D' + sumEFGH - 'H', 10}},
        {"four", 4 + 1, {0, 0, sumABCD, 4}},       // small offset near the end: length - 4
        {"three", 3 + 2, {0, 0, 1 + 2 + 255, 3}},  // shorter than four: from 0, missing bytes 0
        {"ten", 9, {VELA_CKSUM_ERR_ANCHOR, 9, -1, -1}},  // anchor below the length
        {"ten", 10 + 100, {VELA_CKSUM_ERR_READ, 110, -1, -1}},
        {"missing", 10, {VELA_CKSUM_ERR_STAT, 10, -1, -1}},
    };
    // An anchor below the length is refused, with the offset still holding the anchor that went
    // in; an offset past the end is a read error; a missing path is a stat error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " anchor " + std::to_string(c.anchor));
        const std::string path = c.name[0] == '/' ? c.name : dir / c.name;
        const Fingerprint got = Sample(path, c.anchor);
        EXPECT_EQ(got.result, c.expected.result);
        EXPECT_EQ(got.offset, c.expected.offset);
        EXPECT_EQ(got.sample, c.expected.sample);
        EXPECT_EQ(got.length, c.expected.length);
    }
    int64_t value = 0;
    // A null path is reported with the bad-directory code.
    EXPECT_EQ(VELAFileFingerprint(nullptr, &value, &value, &value), VELA_CKSUM_ERR_BAD_DIR);
}

TEST(FileFingerprint, NewOffsetsLieInsideTheFileAndVerifyAgain) {
    TempDir dir;
    // 37 bytes leave offsets 0 to 33 with four bytes inside the file.
    const std::string content = RandomBytes(37, 1);
    WriteFile(dir / "file", content);
    for (int i = 0; i < 200; ++i) {
        // An anchor of -1 asks the function to choose the offset itself; repeating 200 times
        // covers many of its choices.
        const Fingerprint chosen = Sample(dir / "file", -1);
        ASSERT_EQ(chosen.result, 0);
        ASSERT_GE(chosen.offset, 0);
        ASSERT_LE(chosen.offset, 37 - 4);
        // Sampling again with the stored anchor finds the same offset and sample.
        const Fingerprint again = Sample(dir / "file", chosen.length + chosen.offset);
        ASSERT_EQ(again.result, 0);
        EXPECT_EQ(again.offset, chosen.offset);
        EXPECT_EQ(again.sample, chosen.sample);
    }
}

// A directory of boot files with their lines, and the fixed temporary file checked afterwards.
class ChecksumFile : public testing::Test {
  protected:
    void SetUp() override {
        // The five files cover a large and a mid-sized random file, a two-byte file, an empty file
        // and a link whose target name is six characters, so lines_[4] starts "0 6 ".
        WriteFile(dir_ / "zImage", RandomBytes(200000, 2));
        WriteFile(dir_ / "rd.gz", RandomBytes(4099, 3));
        WriteFile(dir_ / "ab", "ab");
        WriteFile(dir_ / "empty", "");
        ASSERT_EQ(symlink("zImage", (dir_ / "kernel").c_str()), 0);
        // The offsets chosen keep four bytes inside each file: 1234 of 200000 and 4000 of 4099.
        lines_ = {LineFor(dir_.path(), "zImage", 1234), LineFor(dir_.path(), "rd.gz", 4000),
                  LineFor(dir_.path(), "ab", 0), LineFor(dir_.path(), "empty", 0),
                  LineFor(dir_.path(), "kernel", 2)};
    }

    // Writes checksum.vela from `text` and verifies the directory.
    int Verify(const std::string &text) {
        // Writing the checksum file inside the directory under test means each call replaces the
        // previous text entirely.
        WriteFile(dir_ / updater::kVelaChecksumFileName, text);
        return VELAChecksumFileVerify(dir_.path().c_str());
    }
    std::string AllLines() const {
        std::string text;
        for (const auto &line : lines_) {
            text += line + "\n";
        }
        return text;
    }
    // The trailer of the lines above, with `delta` added to total number `which`.
    std::string Trailer(int which = -1, long delta = 0) const {
        // The totals are the sums of the length, anchor and sample columns, in that order; the
        // checksum column is read but not summed.
        long totals[3] = {0, 0, 0};
        for (const auto &line : lines_) {
            long checksum, length, anchor, sample;
            char name[256];
            sscanf(line.c_str(), "%ld %ld %255s %ld %ld", &checksum, &length, name, &anchor,
                   &sample);
            totals[0] += length;
            totals[1] += anchor;
            totals[2] += sample;
        }
        if (which >= 0) {
            totals[which] += delta;
        }
        // Two blanks after '#' and a tab between the first two totals show that the trailer's
        // words may be split by any run of blanks and tabs.
        return "#  Velacksum " + std::to_string(totals[0]) + "\t" + std::to_string(totals[1]) +
               " " + std::to_string(totals[2]) + "\n";
    }

    TempDir dir_;
    std::vector<std::string> lines_;
};

TEST_F(ChecksumFile, VerifiesWithAndWithoutTrailer) {
    EXPECT_EQ(Verify(AllLines()), 0);
    // The temporary file is left with the last output: the symbolic link's substitute.
    EXPECT_EQ(ReadFile(updater::kVelaCksumTmpPath), "0 6\n");
    EXPECT_EQ(Verify(AllLines() + Trailer()), 0);
    // Once the trailer matched nothing after it is read.
    EXPECT_EQ(Verify(AllLines() + Trailer() + "garbage\n\n# comment\n"), 0);
    // Blanks and tabs between fields, leading blanks, words after the fifth field.
    EXPECT_EQ(Verify(" \t" + lines_[0] + "\t extra words\n"), 0);
    // The last line may lack its newline.
    EXPECT_EQ(Verify(lines_[0] + "\n" + lines_[1]), 0);
}

TEST_F(ChecksumFile, EveryResultCode) {
    std::string aLine = lines_[0];
    // leadingZero puts a 0 in front of the length digits, so the value is equal but the text
    // differs; wrongSum puts a 1 in front of the checksum.
    std::string leadingZero = aLine;
    leadingZero.insert(leadingZero.find(' ') + 1, "0");
    std::string wrongSum = "1" + aLine;
    std::string lowAnchor = LineFor(dir_.path(), "rd.gz", 0);
    // The search for " 4099 " starts after the name so it hits the anchor rather than the length;
    // 4098 is one below the file's length of 4099.
    lowAnchor.replace(lowAnchor.find(" 4099 ", lowAnchor.find("rd.gz")), 6, " 4098 ");
    struct Case {
        const char *what;
        std::string text;
        int expected;
    } cases[] = {
        {"empty file", "", VELA_CKSUM_ERR_MISMATCH},
        {"only a trailer", "# Velacksum 0 0 0\n", VELA_CKSUM_ERR_MISMATCH},
        {"comment line", AllLines() + "# made by hand\n", VELA_CKSUM_ERR_MISMATCH},
        {"comment first", "#Velacksumm 0 0 0\n" + AllLines(), VELA_CKSUM_ERR_MISMATCH},
        {"trailer length total", AllLines() + Trailer(0, 1), VELA_CKSUM_ERR_MISMATCH},
        {"trailer anchor total", AllLines() + Trailer(1, -1), VELA_CKSUM_ERR_MISMATCH},
        {"trailer sample total", AllLines() + Trailer(2, 1), VELA_CKSUM_ERR_MISMATCH},
        {"trailer short", AllLines() + "# Velacksum 1 2\n", VELA_CKSUM_ERR_MISMATCH},
        {"empty line", lines_[0] + "\n\n" + lines_[1] + "\n", VELA_CKSUM_ERR_MISMATCH},
        {"wrong checksum", wrongSum + "\n", VELA_CKSUM_ERR_MISMATCH},
        {"length with a leading zero", leadingZero + "\n", VELA_CKSUM_ERR_MISMATCH},
        {"wrong sample", aLine + "1\n", VELA_CKSUM_ERR_MISMATCH},
        {"four fields", "1 2 zImage 3\n", VELA_CKSUM_ERR_MISMATCH},
        {"anchor below the length", lowAnchor + "\n", VELA_CKSUM_ERR_ANCHOR},
        {"missing file", "1 2 nothing-here 3 4\n", VELA_CKSUM_ERR_STAT},
        {"sample past the end", "1 2 ab 900 4\n", VELA_CKSUM_ERR_READ},
    };
    // Every line or trailer that does not match gives the same MISMATCH code, including a file
    // with no lines, a comment and a blank line between entries; only anchor, stat and read
    // failures have codes of their own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Verify(c.text), c.expected);
    }
    unlink((dir_ / updater::kVelaChecksumFileName).c_str());
    // With the list removed the open fails; a null or empty directory name is refused with the
    // bad-directory code.
    EXPECT_EQ(VELAChecksumFileVerify(dir_.path().c_str()), VELA_CKSUM_ERR_OPEN);
    EXPECT_EQ(VELAChecksumFileVerify(nullptr), VELA_CKSUM_ERR_BAD_DIR);
    EXPECT_EQ(VELAChecksumFileVerify(""), VELA_CKSUM_ERR_BAD_DIR);
    // A socket: the checksum command cannot read it and fails.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", (dir_ / "sock").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // The socket stays bound while verifying, and the result is the command code rather than a
    // mismatch.
    EXPECT_EQ(Verify("1 0 sock 0 2767\n"), VELA_CKSUM_ERR_COMMAND);
    close(sock);
    // A listed directory cannot be sampled.
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    // A directory passes the stat but cannot be sampled at its offset, giving the read code.
    EXPECT_EQ(Verify("4294967295 0 sub 4097 0\n"), VELA_CKSUM_ERR_READ);
}

TEST_F(ChecksumFile, MalformedInputGetsFormatErrors) {
    // Most malformed cases are variants of this valid "ab" line.
    const std::string good = lines_[2];  // "... ab 2 <sample>"
    std::string withNul = good;
    // Overwriting a middle character with NUL keeps the line's length, so only the embedded byte
    // makes it malformed.
    withNul[withNul.size() / 2] = '\0';
    const std::string name256(256, 'n');
    struct Case {
        const char *what;
        std::string text;
    } cases[] = {
        {"line over 511 characters", good + std::string(600, ' ') + "x\n"},
        {"NUL byte inside", withNul + "\n"},
        {"NUL byte first", std::string(1, '\0') + good + "\n"},
        {"checksum over 15 characters", "1234567890123456 2 ab 2 195\n"},
        {"name over 255 characters", "1 2 " + name256 + " 2 195\n"},
        {"huge anchor", "1 2 ab 99999999999999999999999 195\n"},
        {"huge trailer total", good + "\n# Velacksum 999999999999999999999 0 0\n"},
        {"anchor not a number", "1 2 ab 2x 195\n"},
        {"negative anchor", "1 2 ab -1 195\n"},
        {"sample not a number", "1 2 ab 2 0x10\n"},
        {"parent directory", "1 2 ../ab 2 195\n"},
        {"parent in the middle", "1 2 x/../../ab 2 195\n"},
        {"absolute name", "1 2 /etc/passwd 2 195\n"},
        {"blank line", "   \t\n"},
    };
    // Limits are by character count: 512 characters on a line, 16 digits in a checksum, 256 in a
    // name; numbers that overflow, are negative or are not decimal, names that are absolute or
    // contain "..", and a line of only blanks all give MISMATCH.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Verify(c.text), VELA_CKSUM_ERR_MISMATCH);
    }
    // A name with a subdirectory stays inside and verifies.
    ASSERT_EQ(mkdir((dir_ / "EFI").c_str(), 0755), 0);
    WriteFile(dir_ / "EFI/loader.efi", RandomBytes(512, 4));
    EXPECT_EQ(Verify(LineFor(dir_.path(), "EFI/loader.efi", 100) + "\n"), 0);
}

TEST_F(ChecksumFile, SymbolicLinkVerifiesUnfollowed) {
    const std::string linkLine = lines_[4];
    EXPECT_EQ(linkLine.substr(0, 4), "0 6 ");
    EXPECT_EQ(Verify(linkLine + "\n"), 0);
    // What it points at may change or vanish: the link itself is what is listed.
    unlink((dir_ / "zImage").c_str());
    EXPECT_EQ(Verify(linkLine + "\n"), 0);
}

// A listed name is looked up without following a link at any of its directory components: a line
// that reaches a file through a linked directory fails as a file that cannot be examined, even
// where the file it reaches matches the line. The last component stays unfollowed.
TEST_F(ChecksumFile, NameThroughALinkedDirectoryFails) {
    ASSERT_EQ(mkdir((dir_ / "EFI").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / "EFI/boot").c_str(), 0755), 0);
    WriteFile(dir_ / "EFI/boot/loader.efi", RandomBytes(512, 4));
    const std::string line = LineFor(dir_.path(), "EFI/boot/loader.efi", 100);
    ASSERT_EQ(Verify(line + "\n"), 0);
    ASSERT_EQ(symlink("EFI", (dir_ / "top").c_str()), 0);
    ASSERT_EQ(symlink("boot", (dir_ / "EFI/deep").c_str()), 0);
    ASSERT_EQ(symlink(dir_.path().c_str(), (dir_ / "EFI/back").c_str()), 0);
    const std::string name = " EFI/boot/loader.efi ";
    for (const char *through :
         {" top/boot/loader.efi ", " EFI/deep/loader.efi ", " EFI/back/EFI/boot/loader.efi ",
          " ./top/boot/loader.efi ", " EFI//deep/loader.efi "}) {
        SCOPED_TRACE(through);
        std::string viaLink = line;
        // Only the name field is swapped, so checksum, length, anchor and sample still match the
        // real file that the path reaches.
        viaLink.replace(viaLink.find(name), name.size(), through);
        EXPECT_EQ(Verify(viaLink + "\n"), VELA_CKSUM_ERR_STAT);
    }
    // Without a link on the way the same spellings verify; a link as the last component is
    // listed as the link.
    std::string dotted = line;
    // Dot components and doubled slashes are accepted when every directory on the way is a real
    // one.
    dotted.replace(dotted.find(name), name.size(), " ./EFI//boot/loader.efi ");
    EXPECT_EQ(Verify(dotted + "\n"), 0);
    ASSERT_EQ(symlink("loader.efi", (dir_ / "EFI/boot/current").c_str()), 0);
    // The link named current is checked as the link, with the length 10 of its target name
    // "loader.efi".
    EXPECT_EQ(Verify(LineFor(dir_.path(), "EFI/boot/current", 1) + "\n"), 0);
}

TEST_F(ChecksumFile, SpecialFilesUseTheSubstituteOutput) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((dir_ / "tty").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    // Each special file is listed with checksum and length 0 and the fixed anchor and sample that
    // the fingerprint function gives it.
    EXPECT_EQ(Verify("0 0 fifo 51 1824\n0 0 tty 130 1814\n"), 0);
    EXPECT_EQ(ReadFile(updater::kVelaCksumTmpPath), "0 0\n");
    // A sample one above the fixed value fails, so the fixed values are still compared.
    EXPECT_EQ(Verify("0 0 fifo 51 1825\n"), VELA_CKSUM_ERR_MISMATCH);
}

TEST_F(ChecksumFile, PlantedTemporaryFileDoesNotRedirectTheWrite) {
    WriteFile("/tmp/victim", "keep me\n");
    unlink(updater::kVelaCksumTmpPath);
    // A symbolic link is planted at the fixed temporary path, pointing at a file that must keep
    // its text.
    ASSERT_EQ(symlink("/tmp/victim", updater::kVelaCksumTmpPath), 0);
    EXPECT_EQ(Verify(lines_[0] + "\n"), 0);
    EXPECT_EQ(ReadFile("/tmp/victim"), "keep me\n");
    struct stat st {};
    ASSERT_EQ(lstat(updater::kVelaCksumTmpPath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Another user's file is replaced by our own.
    ASSERT_EQ(chown(updater::kVelaCksumTmpPath, 65534, 65534), 0);
    EXPECT_EQ(Verify(lines_[1] + "\n"), 0);
    ASSERT_EQ(lstat(updater::kVelaCksumTmpPath, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    unlink("/tmp/victim");

    // Something that cannot be replaced fails the line.
    unlink(updater::kVelaCksumTmpPath);
    // A directory at the temporary path cannot be replaced, and the line fails with the command
    // code.
    ASSERT_EQ(mkdir(updater::kVelaCksumTmpPath, 0755), 0);
    EXPECT_EQ(Verify(lines_[1] + "\n"), VELA_CKSUM_ERR_COMMAND);
    rmdir(updater::kVelaCksumTmpPath);
}

TEST(ChecksumFileFullTmp, ShortCopyOfTheCommandOutput) {
    // The list lives outside /tmp; /tmp itself is a full file system for the test.
    const std::string dir = "/run/checksum-full-tmp";
    testing_support::RemoveTree(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/file", "some bytes here");
    ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
    // Both lines are built before /tmp is covered by the small mount.
    const std::string fileLine = LineFor(dir, "file", 3);
    const std::string linkLine = LineFor(dir, "link", 1);
    {
        // The mount over /tmp lasts only for this block, and the filler takes its free space.
        auto full = testing_support::ScopedMount::Tmpfs("/tmp", 4);
        ASSERT_TRUE(full->mounted());
        WriteFile("/tmp/filler", std::string(4096, 'x'));
        WriteFile(dir + "/checksum.vela", fileLine + "\n");
        // A regular file's line fails with the copy code, while the link's line, which uses the
        // substitute output, fails with the command code.
        EXPECT_EQ(VELAChecksumFileVerify(dir.c_str()), VELA_CKSUM_ERR_COPY);
        WriteFile(dir + "/checksum.vela", linkLine + "\n");
        EXPECT_EQ(VELAChecksumFileVerify(dir.c_str()), VELA_CKSUM_ERR_COMMAND);
    }
    testing_support::RemoveTree(dir);
}

TEST_F(ChecksumFile, BootVerifyPatchLogsItsFailure) {
    WriteFile(dir_ / updater::kVelaChecksumFileName, AllLines());
    testing_support::ClearSyslog();
    // A complete list verifies with 0; a comment line after it makes the boot check return -1 and
    // log the failure under its operation name.
    EXPECT_EQ(VELABootVerifyPatch(dir_.path().c_str()), 0);
    WriteFile(dir_ / updater::kVelaChecksumFileName, AllLines() + "# nothing\n");
    EXPECT_EQ(VELABootVerifyPatch(dir_.path().c_str()), -1);
    SyncSyslog();
    EXPECT_TRUE(LoggedByOperation("VELABootVerifyPatch", "fail to copy checksum file."));
}

TEST(ChecksumLineWriter, WritesTheOneLineThatVerifies) {
    TempDir dir;
    WriteFile(dir / "hda1.tgz", RandomBytes(70000, 5));
    // Two old lines are there beforehand so the check below shows they are replaced, not appended
    // to.
    WriteFile(dir / updater::kVelaChecksumFileName, "old line\nand another\n");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    const updater::ChecksumLineResult result = updater::WriteChecksumLine(dir / "hda1.tgz");
    EXPECT_EQ(result.failure, updater::ChecksumLineFailure::kNone);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    // The writer changes into the file's directory, so the working directory is compared before
    // and after.
    EXPECT_STREQ(before, after);
    const std::string text = ReadFile(dir / updater::kVelaChecksumFileName);
    ASSERT_FALSE(text.empty());
    // The only newline is the last character, so the file holds exactly one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
    EXPECT_NE(text.find(" 70000 hda1.tgz "), std::string::npos) << text;
    EXPECT_EQ(text.rfind(PosixChecksumWords(dir / "hda1.tgz"), 0), 0u) << text;
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);
    // The C entry point rewrites the same line and the directory still verifies.
    EXPECT_EQ(VELAChecksumLineWrite((dir / "hda1.tgz").c_str()), 0);
    EXPECT_EQ(VELAChecksumFileVerify(dir.path().c_str()), 0);
}

TEST(ChecksumLineWriter, FailuresNameTheirStepAndKeepTheWorkingDirectory) {
    TempDir dir;
    ASSERT_EQ(symlink("elsewhere", (dir / "link").c_str()), 0);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    // A missing file and a link both fail as not regular, a missing directory at the change of
    // directory, and a 300-character directory component when the name is copied.
    struct Case {
        std::string path;
        updater::ChecksumLineFailure expected;
    } cases[] = {
        {dir / "missing", updater::ChecksumLineFailure::kNotRegular},
        {dir / "link", updater::ChecksumLineFailure::kNotRegular},
        {dir / "no-dir/file", updater::ChecksumLineFailure::kChdir},
        {dir / (std::string(300, 'x') + "/f"), updater::ChecksumLineFailure::kNameCopy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(updater::WriteChecksumLine(c.path).failure, c.expected);
        char after[4096];
        ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
        EXPECT_STREQ(before, after);
    }
    // No failing case left a checksum file behind, and a null path gives -1.
    EXPECT_FALSE(testing_support::PathExists(dir / updater::kVelaChecksumFileName));
    EXPECT_EQ(VELAChecksumLineWrite(nullptr), -1);
}

// On a volume without a free block the line cannot be written in full: the writer fails at that
// step, and still changes back to the working directory.
TEST(ChecksumLineWriter, FullVolumeFailsTheWrite) {
    const std::string mountPoint = "/tmp/full-volume";
    const std::unique_ptr<testing_support::ScopedMount> volume =
        testing_support::ScopedMount::Image(mountPoint, "ext2", 4);
    ASSERT_TRUE(volume->mounted());
    const std::string archive = mountPoint + "/hda1.tgz";
    WriteFile(archive, RandomBytes(70000, 6));
    // cat fills the volume until a write fails, then 1 KiB files are written until even those
    // fail, so no block is left for the line.
    testing_support::RunShell("cat /dev/zero > " + mountPoint + "/filler 2>/dev/null; i=0; " +
                              "while head -c 1024 /dev/zero > " + mountPoint +
                              "/filler.$i 2>/dev/null; do i=$((i + 1)); done");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    EXPECT_EQ(updater::WriteChecksumLine(archive).failure, updater::ChecksumLineFailure::kWrite);
    EXPECT_EQ(VELAChecksumLineWrite(archive.c_str()), -1);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
    // The checksum file is left present and empty.
    EXPECT_EQ(ReadFile(mountPoint + "/" + updater::kVelaChecksumFileName), "");
}

TEST(ChecksumCommand, TheApplianceRunsCksumMinusO3OnThePath) {
    // A default ChecksumCommand writes to /tmp/cksum.tmp and, per the argv cases, passes "-o 3";
    // byDefault only turns posixOption off, which drops those two words.
    const updater::ChecksumCommand appliance;
    EXPECT_EQ(appliance.outputPath, "/tmp/cksum.tmp");
    updater::ChecksumCommand byDefault;
    byDefault.posixOption = false;
    // A name beginning with '-' is preceded by "--", and an empty name adds no path argument at
    // all.
    struct Case {
        const updater::ChecksumCommand &command;
        std::string file;
        std::vector<std::string> argv;
    } cases[] = {
        {appliance, "/tmp/bootmnt/zImage", {"/usr/bin/cksum", "-o", "3", "/tmp/bootmnt/zImage"}},
        {appliance, "VelaUpgrade.tar", {"/usr/bin/cksum", "-o", "3", "VelaUpgrade.tar"}},
        // A name that looks like an option stays a name.
        {appliance, "-x", {"/usr/bin/cksum", "-o", "3", "--", "-x"}},
        {byDefault, "zImage", {"/usr/bin/cksum", "zImage"}},
        {byDefault, "-x", {"/usr/bin/cksum", "--", "-x"}},
        {appliance, "", {"/usr/bin/cksum", "-o", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(updater::ChecksumArgv(c.command, c.file), c.argv);
    }
}

TEST(ChecksumCommand, VerifierKeepsTheOutputWhereItIsTold) {
    TempDir dir;
    WriteFile(dir / "zImage", RandomBytes(5000, 8));
    WriteFile(dir / updater::kVelaChecksumFileName, LineFor(dir.path(), "zImage", 100) + "\n");
    WriteFile(updater::kVelaCksumTmpPath, "left alone\n");
    // Only outputPath changes, so the POSIX option stays on and the output begins with the same
    // words as the machine's own checksum.
    updater::ChecksumCommand command;
    command.outputPath = dir / "output";
    EXPECT_EQ(updater::VerifyChecksumFile(dir.path().c_str(), command), 0);
    // The fixed temporary path keeps its text, showing the output went only to outputPath.
    EXPECT_EQ(ReadFile(updater::kVelaCksumTmpPath), "left alone\n");
    EXPECT_EQ(ReadFile(dir / "output").rfind(PosixChecksumWords(dir / "zImage"), 0), 0u);
    unlink(updater::kVelaCksumTmpPath);
}

using FactoryVerify = boot_test::BootLockBalance;

TEST_F(FactoryVerify, MaskSelectsTheChecksumFiles) {
    // OpenFactory must succeed before anything is written under the boot mount point.
    auto factory = updater::BootPartitionHold::OpenFactory();
    ASSERT_TRUE(factory);
    const std::string top = vela::platform::kBootMountPoint;
    const std::string efi = top + "/EFI/boot";
    std::filesystem::create_directories(efi);
    WriteFile(efi + "/VelaBootLoader.efi", RandomBytes(3000, 6));
    WriteFile(top + "/startup.nsh", "fs0:\\EFI\\boot\\VelaBootLoader.efi\n");
    WriteFile(top + "/FvUpdateSpi.efi", RandomBytes(2000, 7));
    const std::string efiGood = LineFor(efi, "VelaBootLoader.efi", 10) + "\n";
    const std::string topGood =
        LineFor(top, "startup.nsh", 4) + "\n" + LineFor(top, "FvUpdateSpi.efi", 1000) + "\n";
    // broken names a real file but with values that cannot match, so a list holding it fails
    // verification.
    const std::string broken = "1 1 startup.nsh 1 1\n";
    // From the cases, mask 1 depends only on the EFI/boot list and mask 4 only on the top list;
    // mask 2 passes with a broken EFI list and a good top list, and mask 7 needs both; a mask of 0
    // is refused as invalid.
    struct Case {
        int mask;
        bool efiOk;
        bool topOk;
        int expected;
    } cases[] = {
        {1, true, false, 0},  {1, false, true, -1}, {4, false, true, 0},
        {4, true, false, -1}, {2, false, true, 0},  {6, true, true, 0},
        {7, true, true, 0},   {7, true, false, -1}, {7, false, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        WriteFile(efi + "/checksum.vela", c.efiOk ? efiGood : broken);
        WriteFile(top + "/checksum.vela", c.topOk ? topGood : broken);
        testing_support::ClearSyslog();
        EXPECT_EQ(VELAFactoryVerifyPatch(c.mask), c.expected);
        // Each failing mask is logged under the operation name.
        if (c.expected != 0) {
            SyncSyslog();
            EXPECT_TRUE(LoggedByOperation("VELAFactoryVerifyPatch", "fail to verify checksum."));
        }
    }
    EXPECT_EQ(VELAFactoryVerifyPatch(0), -1);
    SyncSyslog();
    EXPECT_TRUE(LoggedByOperation("VELAFactoryVerifyPatch", "invalid parameters."));
    // The test removes what it wrote under the boot mount point.
    testing_support::RemoveTree(top + "/EFI");
    unlink((top + "/startup.nsh").c_str());
    unlink((top + "/FvUpdateSpi.efi").c_str());
    unlink((top + "/checksum.vela").c_str());
}

TEST_F(FactoryVerify, BootPartitionRoundTripAfterAFreshMount) {
    {
        auto boot = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(boot);
        const std::string top = vela::platform::kBootMountPoint;
        WriteFile(top + "/zImage", RandomBytes(300000, 8));
        WriteFile(top + "/rd.gz", RandomBytes(120000, 9));
        // Offsets 777 and 119990 keep four bytes inside files of 300000 and 120000 bytes.
        WriteFile(top + "/checksum.vela",
                  LineFor(top, "zImage", 777) + "\n" + LineFor(top, "rd.gz", 119990) + "\n");
    }
    {
        auto boot = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(boot);
        EXPECT_EQ(VELABootVerifyPatch(vela::platform::kBootMountPoint), 0);
        // The files are removed while the partition is still held.
        for (const char *name : {"zImage", "rd.gz", "checksum.vela"}) {
            unlink((std::string(vela::platform::kBootMountPoint) + "/" + name).c_str());
        }
    }
}

}  // namespace
