// The PKI vault key update on the sandbox's real boot partition. The expected keys and nonce are
// computed here, independently, with libsodium from fixture identity entries (serial, interface
// count, MAC list) and a fixture /proc/cpuinfo bound over the real one: re-seal, skip, every
// failure message and result, vaults that do not open are never overwritten, and a process
// killed between writing the new vault and renaming it leaves the old one readable.
#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hooks_test_util.h"
#include "support/appliance.h"
#include "support/storage.h"
#include "updater/hooks/updater_hook.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_platform.h"

using hooks_test::CountLogged;
using hooks_test::LoggedPriority;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RemoveTree;
using testing_support::WriteFile;

namespace {

// Set in a child that must die between writing the new vault and renaming it into place.
bool gKillAtRename = false;

}  // namespace

// Every rename of this program passes through here: a child can be made to die at that moment.
extern "C" int rename(const char *from, const char *to) {
    // While the flag is set the process kills itself before the real rename is reached, so the new
    // vault stays under its temporary name; SIGKILL cannot be caught, so no handler or cleanup
    // runs.
    if (gKillAtRename) {
        raise(SIGKILL);
    }
    using RenameFn = int (*)(const char *, const char *);
    // The next definition of rename in the lookup order is fetched once and cached in a
    // function-local static. Calling plain rename here would re-enter this override.
    static auto real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace {

namespace fs = std::filesystem;

// SetUp bind-mounts this file over /proc/cpuinfo, so the code under test reads kCpuInfo and not
// the machine's own file.
constexpr char kCpuInfoFixture[] = "/tmp/cpuinfo-fixture";
// The serial feeds both the key, through its 16-byte hash, and the nonce, through its 24-byte
// hash.
constexpr char kSerial[] = "2150VLT0042";
// Two lines of 12 hex digits, matching the interface count of 2 written in SetUp. MacBytes turns
// them into 12 raw bytes.
constexpr char kMacLines[] = "001132aabb01\n001132aabb02\n";

// CpuInfoDigest drops only the "cpu MHz" and "bogomips" lines. The legacy key therefore survives a
// frequency change, but not a changed "stepping" line.
constexpr char kCpuInfo[] =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 122\n"
    "model name\t: Intel(R) Celeron(R) J4125 CPU @ 2.00GHz\n"
    "stepping\t: 8\n"
    "cpu MHz\t\t: 1996.800\n"
    "cache size\t: 4096 KB\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov\n"
    "bogomips\t: 3993.60\n"
    "clflush size\t: 64\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: GenuineIntel\n"
    "model name\t: Intel(R) Celeron(R) J4125 CPU @ 2.00GHz\n"
    "cpu MHz\t\t: 2700.000\n"
    "bogomips\t: 3993.60\n"
    "\n";

// The plain and the .so.6 library of four packages. A successful re-seal removes all eight, and
// every failure leaves all eight in place.
const std::vector<std::string> kPackageLibraries = {
    "/var/packages/Docker/target/lib/libvelapki.so",
    "/var/packages/Docker/target/lib/libvelapki.so.6",
    "/var/packages/Virtualization/target/lib/libvelapki.so",
    "/var/packages/Virtualization/target/lib/libvelapki.so.6",
    "/var/packages/MailCrate-Server/target/lib/libvelapki.so",
    "/var/packages/MailCrate-Server/target/lib/libvelapki.so.6",
    "/var/packages/FerryServer/target/lib/libvelapki.so",
    "/var/packages/FerryServer/target/lib/libvelapki.so.6",
};
// A file beside the libraries that the update must keep.
constexpr char kOtherPackageFile[] = "/var/packages/Docker/target/lib/libother.so";

// ---- The expected values, computed from the fixtures with libsodium alone.

std::string Hash(const std::string &data, size_t size) {
    // Unkeyed BLAKE2b with the requested output length. The tests ask for 16, 24, 32, 40 and 64
    // bytes, and each length gives its own digest rather than a prefix of a longer one.
    std::string out(size, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size,
                       reinterpret_cast<const unsigned char *>(data.data()), data.size(), nullptr,
                       0);
    return out;
}

// Reads two hex digits per byte. For example, "001132aabb01" gives 0x00 0x11 0x32 0xaa 0xbb 0x01.
// A trailing odd digit is skipped because the loop needs i + 1 < size.
std::string MacBytes(const std::string &lines) {
    std::string bytes;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        for (size_t i = 0; i + 1 < line.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        }
    }
    return bytes;
}

// Takes the four EAX bytes of CPUID leaf 1 and appends the brand string from leaves 0x80000002 to
// 0x80000004, cut at its first zero, then hashes the result to 16 bytes. It reads the real
// processor, so the cpuinfo fixture never affects it.
std::string ProcessorDigest() {
    unsigned regs[4] = {};
    __get_cpuid(1, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::string input(reinterpret_cast<const char *>(&regs[0]), 4);
    // Three leaves of 16 bytes fill 48 bytes, and the 49th byte stays zero.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        memcpy(brand + 16 * leaf, regs, 16);
    }
    return Hash(input + std::string(brand, strnlen(brand, 48)), 16);
}

// Each kept line is re-terminated with "\n", and blank lines are kept as "\n". Only the per-core
// frequency and bogomips lines are removed before hashing to 16 bytes.
std::string CpuInfoDigest(const std::string &cpuinfo) {
    std::string kept;
    std::istringstream in(cpuinfo);
    for (std::string line; std::getline(in, line);) {
        if (line.find("cpu MHz\t\t:") == std::string::npos &&
            line.find("bogomips\t:") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return Hash(kept, 16);
}

std::string Key(const std::string &serial, const std::string &macLines,
                const std::string &processorDigest) {
    // Hashes 48 bytes to 32: the 16-byte serial digest, then the 16-byte MAC digest, then the
    // 16-byte processor digest, in that order.
    return Hash(Hash(serial, 16) + Hash(MacBytes(macLines), 16) + processorDigest, 32);
}
std::string CurrentKey() {
    return Key(kSerial, kMacLines, ProcessorDigest());
}
// Differs from CurrentKey only in the processor digest, which is taken from the cpuinfo fixture.
std::string LegacyKey() {
    return Key(kSerial, kMacLines, CpuInfoDigest(kCpuInfo));
}
// Gives the 24 bytes a secretbox nonce needs. It depends only on the serial, so current and legacy
// vaults share one nonce.
std::string Nonce(const std::string &serial = kSerial) {
    return Hash(serial, 24);
}

// Byte i is (i * 7 + 3) mod 256, so every test can rebuild the exact content it expects to
// decrypt.
std::string Content() {
    std::string content(kPkiVaultContentSize, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7 + 3);
    }
    return content;
}

std::string Seal(const std::string &content, const std::string &key,
                 const std::string &nonce = Nonce()) {
    // The 16-byte MAC comes first, then a ciphertext as long as the content. The cases below call
    // one byte short "511 bytes" and one byte long "513 bytes", so a sealed vault is 512 bytes.
    std::string sealed(content.size() + crypto_secretbox_MACBYTES, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(sealed.data()),
                          reinterpret_cast<const unsigned char *>(content.data()), content.size(),
                          reinterpret_cast<const unsigned char *>(nonce.data()),
                          reinterpret_cast<const unsigned char *>(key.data()));
    return sealed;
}

// Returns nullopt for input shorter than the MAC or when the tag check fails. It always uses the
// nonce of the fixture serial.
std::optional<std::string> Open(const std::string &sealed, const std::string &key) {
    if (sealed.size() < crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    std::string content(sealed.size() - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(content.data()),
                                   reinterpret_cast<const unsigned char *>(sealed.data()),
                                   sealed.size(),
                                   reinterpret_cast<const unsigned char *>(Nonce().data()),
                                   reinterpret_cast<const unsigned char *>(key.data())) != 0) {
        return std::nullopt;
    }
    return content;
}

// Names in the boot partition's root other than the vault and the file system's own.
std::vector<std::string> StrayFiles() {
    std::vector<std::string> stray;
    std::error_code error;
    // With the error_code overload, a root that cannot be opened yields an end iterator instead of
    // throwing, so the list comes back empty.
    for (const auto &entry : fs::directory_iterator(vela::platform::kBootMountPoint, error)) {
        const std::string name = entry.path().filename();
        if (name != "Sone.9" && name != "lost+found") {
            stray.push_back(name);
        }
    }
    return stray;
}

class PkiVaultTest : public testing::Test {
  protected:
    // sodium_init returns -1 only on failure. It must succeed before any libsodium call in the
    // helpers above.
    static void SetUpTestSuite() { ASSERT_NE(sodium_init(), -1); }

    void SetUp() override {
        WriteFile(vela::platform::kSerial, std::string(kSerial) + "\n");
        WriteFile(vela::platform::kInternalNetifNum, "2\n");
        WriteFile(vela::platform::kMacAddresses, kMacLines);
        WriteFile(kCpuInfoFixture, kCpuInfo);
        // Needs the privilege to bind-mount. The flag is set only after success, so TearDown never
        // unmounts a /proc/cpuinfo this test did not bind.
        ASSERT_EQ(mount(kCpuInfoFixture, "/proc/cpuinfo", nullptr, MS_BIND, nullptr), 0);
        cpuinfoBound_ = true;
        for (const std::string &library : kPackageLibraries) {
            std::error_code error;
            // The error_code form does not throw when the directories already exist from an
            // earlier run.
            fs::create_directories(fs::path(library).parent_path(), error);
            WriteFile(library, "library");
        }
        WriteFile(kOtherPackageFile, "other");
        // Clears the vault and any leftovers at the partition root, such as a temporary vault from
        // the kill test, so StrayFiles starts empty.
        WithBootPartition([] {
            RemoveTree(updater::kPkiVaultPath);
            for (const std::string &name : StrayFiles()) {
                RemoveTree(std::string(vela::platform::kBootMountPoint) + "/" + name);
            }
        });
        // Cleared last, so the log counts in each test see only what the code under test logged.
        hooks_test::ClearLog();
    }
    void TearDown() override {
        if (cpuinfoBound_) {
            // Removes the bind first, then deletes its source file.
            umount2("/proc/cpuinfo", 0);
        }
        RemoveTree(kCpuInfoFixture);
        RemoveTree("/var/packages");
        WithBootPartition([] { RemoveTree(updater::kPkiVaultPath); });
    }

    // Runs `body` with the boot partition mounted at /tmp/bootmnt.
    template <class Body>
    static void WithBootPartition(Body body) {
        // An ASSERT inside a helper returns only from the helper. If the partition does not mount,
        // the body is skipped but the calling test keeps running and fails on that assertion.
        auto hold = updater::BootPartitionHold::OpenBoot();
        ASSERT_TRUE(hold) << "the boot partition does not mount";
        body();
        hold.Close();
    }
    static void PlaceVault(const std::string &bytes) {
        WithBootPartition([&] {
            WriteFile(updater::kPkiVaultPath, bytes);
            // Matches the mode a freshly flushed vault receives.
            chmod(updater::kPkiVaultPath, 0400);
        });
    }
    static std::string VaultOnDisk() {
        std::string bytes;
        WithBootPartition([&] { bytes = ReadFile(updater::kPkiVaultPath); });
        return bytes;
    }
    // Gives 0 after a successful re-seal, and all eight after any failure.
    static int LibrariesLeft() {
        int left = 0;
        for (const std::string &library : kPackageLibraries) {
            left += PathExists(library) ? 1 : 0;
        }
        return left;
    }

    bool cpuinfoBound_ = false;
};

// Checks the exported getters against the values computed here. Digest sizes from 16 to 64 are
// accepted, and 0, 15 and 65 are refused.
TEST_F(PkiVaultTest, KeyNonceAndDigestsFollowTheUnitsIdentity) {
    unsigned char key[32] = {};
    ASSERT_TRUE(PKIVaultKeyGet(key, sizeof(key)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key), sizeof(key)), CurrentKey());
    // The fixture must give a different key than CPUID does, or the legacy tests could not tell
    // the two keys apart.
    EXPECT_NE(CurrentKey(), LegacyKey());
    unsigned char nonce[24] = {};
    ASSERT_TRUE(PKIVaultNonceGet(nonce, sizeof(nonce)));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(nonce), sizeof(nonce)), Nonce());

    unsigned char digest[65] = {};
    for (size_t size : {16u, 40u, 64u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(SerialDigestGet(digest, size));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), size), Hash(kSerial, size));
        ASSERT_TRUE(MacDigestGet(digest, size));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), size),
                  Hash(MacBytes(kMacLines), size));
        // The returned value is not compared, only whether the call succeeds.
        EXPECT_TRUE(CpuDigestGet(digest, size));
    }
    for (size_t size : {0u, 15u, 65u}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(SerialDigestGet(digest, size));
        EXPECT_FALSE(MacDigestGet(digest, size));
        EXPECT_FALSE(CpuDigestGet(digest, size));
    }
    // One byte less than the 32-byte key and less than the 24-byte nonce are both refused.
    EXPECT_FALSE(PKIVaultKeyGet(key, 31));
    EXPECT_FALSE(PKIVaultNonceGet(nonce, 16));
}

// Upper- and mixed-case digits must give the same digest as the lower-case fixture. Every other
// malformed count or list is refused.
TEST_F(PkiVaultTest, MacAddressEntries) {
    const std::string expected = Hash(MacBytes(kMacLines), 16);
    const struct {
        const char *name;
        const char *count;
        const char *lines;
        bool ok;
    } cases[] = {
        {"upper-case hexadecimal", "2\n", "001132AABB01\n001132AaBb02\n", true},
        {"lines beyond the count are not read", "2\n", "001132aabb01\n001132aabb02\nzz\n", true},
        {"fewer lines than the count", "2\n", "001132aabb01\n", false},
        {"last line without its line break", "2\n", "001132aabb01\n001132aabb02", false},
        {"line too long", "2\n", "001132aabb01\n001132aabb023\n", false},
        {"not hexadecimal", "2\n", "001132aabb01\n001132aabbzz\n", false},
        {"count 0", "0\n", kMacLines, false},
        {"count above 65535", "65536\n", kMacLines, false},
        {"count not a number", "two\n", kMacLines, false},
    };
    unsigned char digest[16] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(vela::platform::kInternalNetifNum, c.count);
        WriteFile(vela::platform::kMacAddresses, c.lines);
        // ASSERT ends the loop at the first wrong result.
        ASSERT_EQ(MacDigestGet(digest, sizeof(digest)), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), sizeof(digest)), expected);
        }
    }
}

TEST_F(PkiVaultTest, LegacyVaultIsResealedUnderTheCurrentKey) {
    // A vault sealed under the legacy key must be reopened and sealed again under the CPUID-based
    // key.
    PlaceVault(Seal(Content(), LegacyKey()));
    ASSERT_EQ(UpdateVelaPKIVaultKey(), 0);

    WithBootPartition([] {
        const std::string sealed = ReadFile(updater::kPkiVaultPath);
        ASSERT_EQ(sealed.size(), kPkiVaultSize);
        EXPECT_EQ(Open(sealed, CurrentKey()), Content());
        // The legacy key no longer opens the vault, so the old form is gone.
        EXPECT_EQ(Open(sealed, LegacyKey()), std::nullopt);
        struct stat info {};
        ASSERT_EQ(stat(updater::kPkiVaultPath, &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0400u);
        EXPECT_TRUE(StrayFiles().empty()) << "no temporary file is left";
    });
    // The successful update removes every package library but leaves the other file in that
    // directory alone.
    EXPECT_EQ(LibrariesLeft(), 0);
    EXPECT_TRUE(PathExists(kOtherPackageFile));
    EXPECT_FALSE(testing_support::IsMountPoint(vela::platform::kBootMountPoint))
        << "unmounted afterwards";

    // Now current: a second run leaves it and the packages alone.
    hooks_test::ClearLog();
    const std::string resealed = VaultOnDisk();
    // Restores one library, to show that a skipped run does not delete anything.
    WriteFile(kPackageLibraries[0], "library");
    ASSERT_EQ(UpdateVelaPKIVaultKey(), 0);
    // The skip is logged at LOG_ERR even though the result is 0.
    EXPECT_EQ(LoggedPriority("new vault, skip update"), LOG_ERR);
    EXPECT_EQ(VaultOnDisk(), resealed);
    EXPECT_TRUE(PathExists(kPackageLibraries[0]));
}

// The re-sealed vault keeps the mode and owner of the one it replaces; a vault written where
// there was none gets mode 0400.
TEST_F(PkiVaultTest, ResealedVaultKeepsModeAndOwner) {
    PlaceVault(Seal(Content(), LegacyKey()));
    WithBootPartition([] {
        // Setting arbitrary owner ids requires root.
        ASSERT_EQ(chown(updater::kPkiVaultPath, 1234, 5678), 0);
        ASSERT_EQ(chmod(updater::kPkiVaultPath, 0640), 0);
    });
    ASSERT_EQ(UpdateVelaPKIVaultKey(), 0);
    WithBootPartition([] {
        EXPECT_EQ(Open(ReadFile(updater::kPkiVaultPath), CurrentKey()), Content());
        struct stat info {};
        ASSERT_EQ(stat(updater::kPkiVaultPath, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 5678u);
        EXPECT_TRUE(StrayFiles().empty());
    });

    WithBootPartition([] {
        // With no vault present, PKIVaultFlush creates one with mode 0400 owned by the effective
        // user.
        RemoveTree(updater::kPkiVaultPath);
        const std::string content = Content();
        ASSERT_TRUE(
            PKIVaultFlush(reinterpret_cast<const unsigned char *>(content.data()), content.size()));
        EXPECT_EQ(Open(ReadFile(updater::kPkiVaultPath), CurrentKey()), Content());
        struct stat info {};
        ASSERT_EQ(stat(updater::kPkiVaultPath, &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0400u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_TRUE(StrayFiles().empty());
    });
}

TEST_F(PkiVaultTest, LegacyKeyIgnoresFrequencyAndBogomipsOnly) {
    const std::string legacy = Seal(Content(), LegacyKey());
    PlaceVault(legacy);
    std::string changed = kCpuInfo;
    // Each replacement has the length of the text it replaces: 8 characters for "1996.800" and 7
    // for "3993.60". Only the first bogomips line changes.
    changed.replace(changed.find("1996.800"), 8, "800.0000");
    changed.replace(changed.find("3993.60"), 7, "1234.56");
    WriteFile(kCpuInfoFixture, changed);
    WithBootPartition([] {
        unsigned char content[kPkiVaultContentSize] = {};
        ASSERT_TRUE(PKIVaultLoadLegacy(content, sizeof(content)));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(content), sizeof(content)), Content());
        // The buffer must equal the content size exactly: one byte more is refused on load, and
        // one byte less is refused on flush.
        EXPECT_FALSE(PKIVaultLoadLegacy(content, sizeof(content) + 1));
        EXPECT_FALSE(PKIVaultFlush(content, sizeof(content) - 1));
    });

    // The digest keeps the stepping line, so changing it changes the legacy key and the vault no
    // longer opens.
    changed.replace(changed.find("stepping\t: 8"), 12, "stepping\t: 9");
    WriteFile(kCpuInfoFixture, changed);
    EXPECT_EQ(UpdateVelaPKIVaultKey(), -1);
    EXPECT_EQ(LoggedPriority("fail to decrypt vault"), LOG_ERR);
    EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (load)"), 1);
    // The failed load leaves the vault exactly as it was placed.
    EXPECT_EQ(VaultOnDisk(), legacy);
}

// Vaults that open with neither key are never written, and the packages keep their libraries.
TEST_F(PkiVaultTest, VaultsThatDoNotOpenAreLeftAlone) {
    std::string badTag = Seal(Content(), LegacyKey());
    // Byte 3 lies inside the 16-byte MAC, and byte 300 lies in the ciphertext.
    badTag[3] = static_cast<char>(badTag[3] ^ 0x40);
    std::string badBody = Seal(Content(), LegacyKey());
    badBody[300] = static_cast<char>(badBody[300] ^ 0x01);
    const struct {
        const char *name;
        std::optional<std::string> vault;  // none: no file; "/": a directory
        const char *message;
        int priority;
    } cases[] = {
        {"no vault", std::nullopt, "unable to load the Vault (open), No such file or directory",
         LOG_CRIT},
        {"511 bytes", Seal(Content(), LegacyKey()).substr(0, 511), "invalid Vault: st_size",
         LOG_CRIT},
        {"513 bytes", Seal(Content(), LegacyKey()) + "x", "invalid Vault: st_size", LOG_CRIT},
        {"a directory", "/", "invalid Vault: !S_ISREG", LOG_CRIT},
        {"bad tag", badTag, "fail to decrypt vault", LOG_ERR},
        {"damaged ciphertext", badBody, "fail to decrypt vault", LOG_ERR},
        {"another unit's nonce", Seal(Content(), LegacyKey(), Nonce("OTHER")),
         "fail to decrypt vault", LOG_ERR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks_test::ClearLog();
        WithBootPartition([&] {
            RemoveTree(updater::kPkiVaultPath);
            // An empty optional never equals a string, so "no vault" falls through to the next
            // branch.
            if (c.vault == std::string("/")) {
                fs::create_directory(updater::kPkiVaultPath);
            } else if (c.vault) {
                WriteFile(updater::kPkiVaultPath, *c.vault);
            }
        });
        EXPECT_EQ(UpdateVelaPKIVaultKey(), -1);
        EXPECT_EQ(LoggedPriority(c.message), c.priority);
        EXPECT_EQ(CountLogged(c.message), 1) << "only the legacy load names it, not the check";
        EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (load)"), 1);
        // Zero means the vault was never judged current, so the skip message never appears.
        EXPECT_EQ(CountLogged("new vault"), 0);
        WithBootPartition([&] {
            if (!c.vault) {
                EXPECT_FALSE(PathExists(updater::kPkiVaultPath));
            } else if (c.vault == std::string("/")) {
                EXPECT_TRUE(fs::is_directory(updater::kPkiVaultPath));
            } else {
                EXPECT_EQ(ReadFile(updater::kPkiVaultPath), *c.vault);
            }
            EXPECT_TRUE(StrayFiles().empty());
        });
        // All eight libraries remain after every failing case.
        EXPECT_EQ(LibrariesLeft(), static_cast<int>(kPackageLibraries.size()));
    }
}

TEST_F(PkiVaultTest, IdentityThatCannotBeReadFailsBeforeAnyWrite) {
    const std::string legacy = Seal(Content(), LegacyKey());
    PlaceVault(legacy);
    // Leaves the MAC list one line short of the count, so both the current and the legacy key
    // fail.
    WriteFile(vela::platform::kMacAddresses, "001132aabb01\n");  // two interfaces, one address
    EXPECT_EQ(UpdateVelaPKIVaultKey(), -1);
    EXPECT_EQ(LoggedPriority("fail to get key"), LOG_ERR);
    EXPECT_EQ(LoggedPriority("fail to get legacy key"), LOG_ERR);
    EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (load)"), 1);
    EXPECT_EQ(VaultOnDisk(), legacy);
    EXPECT_EQ(LibrariesLeft(), static_cast<int>(kPackageLibraries.size()));
}

TEST_F(PkiVaultTest, KilledBetweenWriteAndRenameLeavesTheOldVault) {
    const std::string legacy = Seal(Content(), LegacyKey());
    PlaceVault(legacy);
    WithBootPartition([&] {
        const std::string content = Content();
        // The flag is set only inside the child, so the parent's renames stay real.
        const int status = testing_support::RunInChild([&] {
            gKillAtRename = true;
            return PKIVaultFlush(reinterpret_cast<const unsigned char *>(content.data()),
                                 content.size())
                       ? 0
                       : 1;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(ReadFile(updater::kPkiVaultPath), legacy) << "the old vault is whole";
        unsigned char loaded[kPkiVaultContentSize] = {};
        EXPECT_TRUE(PKIVaultLoadLegacy(loaded, sizeof(loaded)));
        // The complete new vault waited beside it under a temporary name.
        const auto stray = StrayFiles();
        ASSERT_EQ(stray.size(), 1u);
        // rfind with position 0 tests for a prefix: the temporary name is "Sone.9." followed by a
        // suffix.
        EXPECT_EQ(stray[0].rfind("Sone.9.", 0), 0u);
        const std::string pending =
            ReadFile(std::string(vela::platform::kBootMountPoint) + "/" + stray[0]);
        EXPECT_EQ(Open(pending, CurrentKey()), Content());
        // Removed so the rerun finds only the old vault.
        RemoveTree(std::string(vela::platform::kBootMountPoint) + "/" + stray[0]);
    });
    EXPECT_EQ(UpdateVelaPKIVaultKey(), 0) << "the interrupted update can run again";
    EXPECT_EQ(Open(VaultOnDisk(), CurrentKey()), Content());
}

TEST_F(PkiVaultTest, FlushThatCannotWriteKeepsTheOldVault) {
    const std::string legacy = Seal(Content(), LegacyKey());
    // The vault is written while this tmpfs is still writable and is then remounted read-only, so
    // flush fails when opening its new file.
    auto readOnly = testing_support::ScopedMount::Tmpfs(vela::platform::kBootMountPoint, 64);
    ASSERT_TRUE(readOnly && readOnly->mounted());
    WriteFile(updater::kPkiVaultPath, legacy);
    ASSERT_EQ(
        mount(nullptr, vela::platform::kBootMountPoint, nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
        0);
    const std::string content = Content();
    EXPECT_FALSE(
        PKIVaultFlush(reinterpret_cast<const unsigned char *>(content.data()), content.size()));
    EXPECT_EQ(LoggedPriority("unable to flush the Vault (open), Read-only file system"), LOG_CRIT);
    // The failed flush leaves the old vault unchanged.
    EXPECT_EQ(ReadFile(updater::kPkiVaultPath), legacy);
}

// A boot partition without room: the new vault cannot be written, the old one stays whole, no
// temporary file is left, and the packages keep their libraries.
TEST_F(PkiVaultTest, FullBootPartitionKeepsTheOldVault) {
    const std::string legacy = Seal(Content(), LegacyKey());
    PlaceVault(legacy);
    const std::string filler = std::string(vela::platform::kBootMountPoint) + "/filler";
    WithBootPartition([&] {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(1 << 20, 'f');
        // Writes 1 MiB chunks. A short write keeps the chunk size, and each failed write halves
        // it, so the loop ends after a 1-byte write fails and size becomes 0.
        for (size_t size = block.size(); size > 0;) {
            if (write(fd, block.data(), size) <= 0) {
                size /= 2;  // the partition is (nearly) full: fill what is left
            }
        }
        close(fd);
    });
    EXPECT_EQ(UpdateVelaPKIVaultKey(), -1);
    EXPECT_EQ(LoggedPriority("unable to flush the Vault (write), No space left on device"),
              LOG_CRIT);
    // The flush failure is named once in the update's own log.
    EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (flush)"), 1);
    WithBootPartition([&] {
        RemoveTree(filler);
        EXPECT_EQ(ReadFile(updater::kPkiVaultPath), legacy);
        EXPECT_TRUE(StrayFiles().empty()) << "the temporary file is removed";
    });
    EXPECT_EQ(LibrariesLeft(), static_cast<int>(kPackageLibraries.size()));
}

TEST_F(PkiVaultTest, BootPartitionThatDoesNotMountIsTriedFiveTimes) {
    const std::string saved = std::string(vela::platform::kBootPartition) + ".saved";
    // This call goes through the override above with the flag unset, so it reaches the real
    // rename.
    ASSERT_EQ(::rename(vela::platform::kBootPartition, saved.c_str()), 0);
    WriteFile(vela::platform::kBootPartition,
              "");  // not a block device: neither file system mounts
    const int result = UpdateVelaPKIVaultKey();
    // The device is restored before any expectation is checked, so later tests get it back even if
    // this one fails.
    RemoveTree(vela::platform::kBootPartition);
    ASSERT_EQ(::rename(saved.c_str(), vela::platform::kBootPartition), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(CountLogged("UpdateVelaPKIVaultKey fail (open)"), 1);
    // Five mount attempts, each logged once.
    EXPECT_EQ(CountLogged("failed to mount boot device"), 5);
    EXPECT_EQ(LibrariesLeft(), static_cast<int>(kPackageLibraries.size()));
}

}  // namespace
