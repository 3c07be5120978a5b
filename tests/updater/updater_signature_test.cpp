// The real updater with trusted keys installed: a signed update runs, and every refusal of an
// update whose signature, manifest or tree is not what the key vouches for ends with status 30
// before anything is read or run: the boot partition byte for byte as before, nothing placed on the
// target volume, no program of the update started, the first file or reason named in the update log
// and syslog. -b, -f and --check refuse the same way; without a key nothing changes but one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/signing.h"
#include "support/storage.h"
#include "support/update_runner.h"
#include "updater/status/update_outcome.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::SigningKey;
using testing_support::WriteFile;
using testing_support::program_paths::kOldRelease;
using testing_support::program_paths::kProgress;
using testing_support::program_paths::kUpdateDir;
using testing_support::program_paths::kUpdateLog;
using testing_support::program_paths::kUpdater;
using testing_support::program_paths::kVolume;

namespace {

namespace fs = std::filesystem;

const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kSignTool = kBinaryDir + "/tools/sign-update-dir";

constexpr char kPristineUpdate[] = "/tmp/pristine-signed-update";
constexpr char kKeyFile[] = "/tmp/release.key";
// Where the update's own programs note that they ran.
constexpr char kStarted[] = "/run/update-programs-started";
constexpr int kRefused = 30;
constexpr char kComment[] = "VOS 6.2-25600\tfile:SHA256SUMS";

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

std::string InUpdate(const std::string &name) {
    return std::string(kUpdateDir) + "/" + name;
}

struct Outcome {
    int status = -1;
    std::string output;  // standard output
};

// Runs the updater of the update directory (or `program`) with `args`, the sleep shim preloaded,
// where the test runs, with standard input on /dev/null and standard error set aside.
Outcome RunUpdater(const std::vector<std::string> &args, const std::string &program = "") {
    std::vector<std::string> argv = {program.empty() ? InUpdate("updater") : program};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::UpdaterRunOptions options;
    options.cwd.clear();
    options.recordProgress = false;
    options.captureError = true;
    options.inputFromNull = true;
    const testing_support::UpdaterRunResult run = testing_support::RunUpdaterProgram(argv, options);
    return {run.exitStatus, run.output};
}

// Every byte of the boot partition's device.
std::string BootPartitionBytes() {
    return ReadFile("/dev/velaboot2");
}

// The captured syslog texts that contain `fragment`.
bool Logged(const std::string &fragment) {
    testing_support::SyncSyslog();
    return !testing_support::SyslogWith(fragment).empty();
}

std::vector<std::string> VolumeEntries() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(kVolume)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

// A program of the update that notes its start.
std::string NotingProgram(const std::string &name) {
    return "#!/bin/sh\necho " + name + " >> " + kStarted + "\nexit 0\n";
}

// The suite's own update is signed: it makes it itself, the old release as every suite does.
class SignedUpdate : public testing_support::ProgramSuite {
  protected:
    static void SetUpTestSuite() {
        key_ = testing_support::MakeSigningKey();
        other_ = testing_support::MakeSigningKey();
        WriteFile(kKeyFile, key_.secretKeyText);
        ASSERT_EQ(testing_support::MakeOldRelease(kOldRelease), 0);
        // The update carries both of its own programs, so that a row can tell they never ran.
        ASSERT_EQ(testing_support::MakeTestUpdate(kPristineUpdate), 0);
        const std::string pristine = kPristineUpdate;
        for (const char *program : {"updater_manutil", "uboot_do_upd.sh"}) {
            WriteFile(pristine + "/" + program, NotingProgram(program));
            chmod((pristine + "/" + program).c_str(), 0755);
        }
        ASSERT_EQ(RunShell(Q(kSignTool) + " -s " + kKeyFile + " -t " + Q(kComment) + " " +
                           kPristineUpdate + " >/dev/null"),
                  0);
    }
    static void TearDownTestSuite() {
        testing_support::RemoveTree(kPristineUpdate);
        testing_support::RemoveTree(kOldRelease);
        unlink(kKeyFile);
    }

    void SetUp() override {
        ASSERT_TRUE(volume_->mounted());
        ASSERT_TRUE(systemPartition_.ok());
        WriteFile("/initrd", "");
        SeedBootPartition();
        testing_support::RemoveTree(kUpdateDir);
        ASSERT_EQ(RunShell(std::string("cp -a ") + kPristineUpdate + " " + kUpdateDir), 0);
        for (const std::string &entry : VolumeEntries()) {
            testing_support::RemoveTree(std::string(kVolume) + "/" + entry);
        }
        testing_support::InstallTrustedKey(key_, "release");
        Forget();
    }
    void TearDown() override {
        testing_support::UnmountAll("/tmpRoot");
        testing_support::UnmountAll("/tmp/bootmnt");
        testing_support::RemoveTree(kUpdateDir);
        testing_support::RemoveTrustedKeys();
        Forget();
        unlink("/initrd");
    }

    // Forgets the status files, the log and the programs' notes of an earlier run.
    static void Forget() {
        testing_support::ClearSyslog();
        for (const char *file : {kProgress, kUpdateLog, kStarted, "/tmp/update.step"}) {
            unlink(file);
        }
    }

    // Rewrites the update's SHA256SUMS with `edit` (a sed script) and signs it again with `key`.
    static void EditManifest(const std::string &edit, const SigningKey &key) {
        ASSERT_EQ(RunShell("sed -i " + Q(edit) + " " + InUpdate("SHA256SUMS")), 0);
        testing_support::SignManifest(kUpdateDir, key);
    }

    // Expects the run to have been refused for `reason`, with nothing of the update read, run or
    // written.
    void ExpectRefused(const Outcome &run, const std::string &bootBefore,
                       const std::string &reason) {
        EXPECT_EQ(run.status, kRefused);
        EXPECT_EQ(ReadFile(kProgress), "A:-30:      ");
        EXPECT_TRUE(BootPartitionBytes() == bootBefore) << "the boot partition changed";
        EXPECT_EQ(VolumeEntries(), std::vector<std::string>{}) << "something was placed";
        EXPECT_FALSE(PathExists(kStarted)) << ReadFile(kStarted);
        EXPECT_FALSE(testing_support::IsMountPoint("/tmp/bootmnt"));
        const std::string log = ReadFile(kUpdateLog);
        EXPECT_NE(log.find("\tThe update was refused by its signature check: " + reason),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("\tFailed to accomplish the update! (errno = 30)"), std::string::npos);
        EXPECT_TRUE(Logged("the update's signature check refused the update: " + reason));
        EXPECT_FALSE(Logged("Upgrade from version")) << "the checks read the update";
    }

    static SigningKey key_;
    static SigningKey other_;
    std::unique_ptr<testing_support::ScopedMount> volume_ =
        testing_support::ScopedMount::Tmpfs(kVolume, 64 * 1024);
    testing_support::ScopedBlockDevice systemPartition_{"/dev/md0", 64 << 20, "ext2"};
};

SigningKey SignedUpdate::key_;
SigningKey SignedUpdate::other_;

TEST_F(SignedUpdate, ASignedUpdateRunsAndNamesItsKey) {
    const Outcome run = RunUpdater({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(kProgress).substr(0, 4), "R:0:");
    EXPECT_TRUE(PathExists(std::string(kVolume) + "/VelaUpgrade.tar"));
    EXPECT_TRUE(Logged("the update's signature verified: key " + key_.keyId +
                       ", trusted comment: " + kComment));
    EXPECT_NE(ReadFile(kUpdateLog).find("\tThe update's signature verified: key " + key_.keyId),
              std::string::npos);
    EXPECT_EQ(ReadFile(kStarted), "updater_manutil\nuboot_do_upd.sh\n");
}

// Every refusal, each through the real updater.
TEST_F(SignedUpdate, EachRefusalEndsWith30BeforeAnythingIsReadRunOrWritten) {
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string reason;  // the first file or reason, as logged
    } const cases[] = {
        {"signature missing", [] { unlink(InUpdate("SHA256SUMS.minisig").c_str()); },
         "SHA256SUMS.minisig is missing"},
        {"signature is a FIFO",
         [] {
             unlink(InUpdate("SHA256SUMS.minisig").c_str());
             mkfifo(InUpdate("SHA256SUMS.minisig").c_str(), 0644);
         },
         "SHA256SUMS.minisig is not a regular file"},
        {"signature unreadable as a signature",
         [] { WriteFile(InUpdate("SHA256SUMS.minisig"), "untrusted comment: x\nnot base64\n"); },
         "SHA256SUMS.minisig: the file has 2 lines instead of 4"},
        {"legacy signature",
         [] {
             // The legacy kind: "Ed" in place of "ED" (in base64, "RW" in place of "RU").
             const std::string signature = ReadFile(InUpdate("SHA256SUMS.minisig"));
             const size_t block = signature.find('\n') + 1;
             ASSERT_EQ(signature.substr(block, 2), "RU");
             WriteFile(InUpdate("SHA256SUMS.minisig"),
                       signature.substr(0, block) + "RW" + signature.substr(block + 2));
         },
         "SHA256SUMS.minisig: a legacy signature"},
        {"unknown key", [] { testing_support::SignManifest(kUpdateDir, other_); },
         "SHA256SUMS.minisig is signed by key " + other_.keyId + ", which is not a trusted key"},
        {"bad signature",
         [] {
             const std::string manifest = ReadFile(InUpdate("SHA256SUMS"));
             WriteFile(InUpdate("SHA256SUMS"), manifest + manifest.substr(0, 66) + "extra\n");
         },
         "SHA256SUMS.minisig: the signature does not verify with key " + key_.keyId},
        {"bad global signature",
         [] {
             ASSERT_EQ(RunShell("sed -i 's/^trusted comment: .*/trusted comment: build 99999/' " +
                                InUpdate("SHA256SUMS.minisig")),
                       0);
         },
         "SHA256SUMS.minisig: the global signature (over the signature and its trusted comment) "
         "does not verify with key " +
             key_.keyId},
        {"listed file missing", [] { unlink(InUpdate("rd.gz").c_str()); },
         "rd.gz is listed in SHA256SUMS but missing"},
        {"one byte changed",
         [] {
             ASSERT_EQ(RunShell("printf 'X' | dd of=" + InUpdate("zImage") +
                                " bs=1 seek=1000 conv=notrunc status=none"),
                       0);
         },
         "zImage does not match its line in SHA256SUMS"},
        {"size changed", [] { ASSERT_EQ(truncate(InUpdate("VERSION").c_str(), 10), 0); },
         "VERSION does not match its line in SHA256SUMS"},
        {"file not listed", [] { WriteFile(InUpdate("texts/extra"), "extra\n"); },
         "texts/extra is present but not listed in SHA256SUMS"},
        // A name of the tree is shown without its control characters.
        {"file name with a line break",
         [] { WriteFile(InUpdate("aa\nStart of the update..."), ""); },
         "aa?Start of the update... is present but not listed in SHA256SUMS"},
        {"symbolic link", [] { ASSERT_EQ(symlink("/etc/shadow", InUpdate("aa-link").c_str()), 0); },
         "aa-link is a symbolic link: only regular files and directories are allowed"},
        {"FIFO", [] { ASSERT_EQ(mkfifo(InUpdate("aa-fifo").c_str(), 0644), 0); },
         "aa-fifo is a FIFO: only regular files and directories are allowed"},
        {"device",
         [] { ASSERT_EQ(mknod(InUpdate("aa-null").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); },
         "aa-null is a character device: only regular files and directories are allowed"},
        {"absolute name", [] { EditManifest("1s|  .*|  /etc/passwd|", key_); },
         "SHA256SUMS line 1: the name \"/etc/passwd\" is absolute"},
        {"name with ..", [] { EditManifest("2s|  .*|  texts/../zImage|", key_); },
         "SHA256SUMS line 2: the name \"texts/../zImage\" contains \"..\""},
        {"name listed twice", [] { EditManifest("1p", key_); },
         "SHA256SUMS line 2: \"GRUB_VER\" is listed twice (first on line 1)"},
        {"file of another owner", [] { ASSERT_EQ(chown(InUpdate("rd.gz").c_str(), 1000, 0), 0); },
         "rd.gz is owned by user 1000, not by 0"},
        {"file writable by its group",
         [] { ASSERT_EQ(chmod(InUpdate("zImage").c_str(), 0664), 0); },
         "zImage is writable by its group or by others"},
        {"directory writable by others",
         [] { ASSERT_EQ(chmod(InUpdate("texts").c_str(), 0757), 0); },
         "texts is writable by its group or by others"},
        {"update directory writable by others", [] { ASSERT_EQ(chmod(kUpdateDir, 0777), 0); },
         "the update directory /tmp/update is writable by its group or by others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare();
        const std::string bootBefore = BootPartitionBytes();
        ExpectRefused(RunUpdater({}), bootBefore, c.reason);
    }
}

// What the operator sees: the closing line on a terminal, and the status reader afterwards.
TEST_F(SignedUpdate, TheClosingLineAndTheStatusReaderNameTheRefusal) {
    unlink(InUpdate("zImage").c_str());
    const std::string console = "/tmp/signature-console.log";
    EXPECT_EQ(RunShell("script -qec " + Q(InUpdate("updater")) + " " + console +
                       " </dev/null >/dev/null"),
              kRefused);
    std::string text = ReadFile(console);
    unlink(console.c_str());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_NE(text.find("updater: failed (30): " + std::string(updater::ExitStatusMeaning(30)) +
                        ". Failed step: checking the update (zImage is listed in SHA256SUMS but "
                        "missing). Nothing was changed.\n"),
              std::string::npos)
        << text;
    const std::string status = "/tmp/updater-status.out";
    ASSERT_EQ(RunShell(Q(kBinaryDir + "/tools/updater-status") + " >" + status), 0);
    text = ReadFile(status);
    unlink(status.c_str());
    EXPECT_NE(text.find("state:    failed (30): " + std::string(updater::ExitStatusMeaning(30))),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The update was refused by its signature check: zImage is listed in "
                        "SHA256SUMS but missing"),
              std::string::npos)
        << text;
}

TEST_F(SignedUpdate, KeysThatCannotBeReadAreReportedAndWithoutAUsableKeyEveryUpdateIsRefused) {
    WriteFile(testing_support::TrustedKeysDir() + "/release.pub", "untrusted comment: damaged\n");
    const std::string bootBefore = BootPartitionBytes();
    ExpectRefused(RunUpdater({}), bootBefore, "no trusted key can be used");
    EXPECT_TRUE(
        Logged("trusted key cannot be used: /etc/vela-updater/keys.d/release.pub: "
               "the file has 1 lines instead of 2"));
}

// Key rotation: any installed key may sign, and a key that cannot be read does not stop another.
TEST_F(SignedUpdate, AnyInstalledKeyMaySign) {
    testing_support::InstallTrustedKey(other_, "next");
    WriteFile(testing_support::TrustedKeysDir() + "/old.pub", "not a key\n");
    testing_support::SignManifest(kUpdateDir, other_);
    EXPECT_EQ(RunUpdater({"--check"}).status, 0);
    EXPECT_TRUE(Logged("the update's signature verified: key " + other_.keyId));
    EXPECT_TRUE(Logged("trusted key cannot be used: /etc/vela-updater/keys.d/old.pub"));
}

TEST_F(SignedUpdate, BiosAndFactoryModesCheckTheirDirectoryFirst) {
    ASSERT_EQ(RunShell("printf 'X' | dd of=" + InUpdate("bios.ROM") +
                       " bs=1 seek=10 conv=notrunc status=none"),
              0);
    const std::string bootBefore = BootPartitionBytes();
    const std::string factoryBefore = ReadFile("/dev/velaboot1");
    for (const char *mode : {"-b", "-f"}) {
        SCOPED_TRACE(mode);
        Forget();
        const Outcome run = RunUpdater({mode, kUpdateDir}, kUpdater);
        EXPECT_EQ(run.status, kRefused);
        EXPECT_FALSE(PathExists(kProgress));  // these modes write no progress line
        EXPECT_TRUE(Logged(
            "the update's signature check refused the update: bios.ROM does not match its line"));
    }
    EXPECT_TRUE(BootPartitionBytes() == bootBefore);
    EXPECT_TRUE(ReadFile("/dev/velaboot1") == factoryBefore) << "the factory partition changed";
}

TEST_F(SignedUpdate, CheckReportsTheVerdictFirstWithKeyAndTrustedComment) {
    Outcome run = RunUpdater({"--check"});
    EXPECT_EQ(run.status, 0);
    const std::string first = run.output.substr(0, run.output.find('\n'));
    EXPECT_EQ(first, "signature         ok      verified: key " + key_.keyId +
                         ", trusted comment: " + kComment);

    WriteFile(InUpdate("aa-extra"), "x");
    run = RunUpdater({"--check", "--json"});
    EXPECT_EQ(run.status, kRefused);
    vela::UniqueJson report(json_tokener_parse(run.output.c_str()));
    ASSERT_TRUE(report) << run.output;
    json_object *signature = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(report.get(), "signature", &signature));
    auto field = [&](json_object *object, const char *key) {
        json_object *value = nullptr;
        return json_object_object_get_ex(object, key, &value) ? json_object_get_string(value) : "";
    };
    EXPECT_STREQ(field(signature, "result"), "failed");
    EXPECT_EQ(field(signature, "key_id"), key_.keyId);
    EXPECT_STREQ(field(signature, "trusted_comment"), kComment);
    EXPECT_STREQ(field(signature, "detail"), "aa-extra is present but not listed in SHA256SUMS");
    EXPECT_EQ(field(report.get(), "meaning"), std::string(updater::ExitStatusMeaning(30)));
    json_object *checks = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(report.get(), "checks", &checks));
    EXPECT_STREQ(field(json_object_array_get_idx(checks, 0), "name"), "signature");
    EXPECT_STREQ(field(json_object_array_get_idx(checks, 2), "detail"),
                 "not reached: the update stops at the first failure");
    // A dry run writes nothing.
    EXPECT_FALSE(PathExists(kProgress));
    EXPECT_FALSE(PathExists(kUpdateLog));
}

TEST_F(SignedUpdate, WithoutAKeyTheUpdateRunsAsBeforeAndSaysSoOnce) {
    testing_support::RemoveTrustedKeys();
    WriteFile(InUpdate("aa-extra"), "not listed, and nobody checks");
    const Outcome run = RunUpdater({});
    EXPECT_EQ(run.status, 0);
    testing_support::SyncSyslog();
    EXPECT_EQ(
        testing_support::SyslogWith("the update's signature was not checked: no trusted key is "
                                    "installed in /etc/vela-updater/keys.d")
            .size(),
        1u);
    EXPECT_EQ(ReadFile(kUpdateLog).find("signature"), std::string::npos);
}

}  // namespace
