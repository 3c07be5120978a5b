// The signing tool and the updater against the real minisign: keys and signatures that minisign
// makes are accepted by the updater, signatures that sign-update-dir (and make-update-dir --sign)
// makes with minisign's keys, password-protected ones included, are accepted by `minisign -V` and
// `sha256sum -c`, and a legacy signature made by `minisign -l` is refused. The tool writes nothing
// when it cannot sign.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/appliance.h"
#include "support/signing.h"
#include "support/storage.h"
#include "vlib_proc.h"

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::RunShell;
using testing_support::WriteFile;

namespace {

const std::string kSourceDir = VELA_SOURCE_DIR;
const std::string kBinaryDir = VELA_BINARY_DIR;
const std::string kMakeUpdateDir = kSourceDir + "/tools/make-update-dir";
const std::string kVelacksum = kBinaryDir + "/tools/velacksum";
const std::string kSignTool = kBinaryDir + "/tools/sign-update-dir";
const std::string kUpdater = kBinaryDir + "/updater";

std::string Q(const std::string &text) {
    return vela::ShellQuote(text);
}

class WithMinisign : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunShell("command -v minisign >/dev/null"), 0)
            << "minisign is missing: run scripts/setup-deps.sh";
        update_ = dir_ / "update";
    }
    void TearDown() override { testing_support::RemoveTrustedKeys(); }

    // An update directory with the updater in it.
    void MakeUpdate(const std::string &extra = "") {
        ASSERT_EQ(RunShell(Q(kMakeUpdateDir) + " --checksum-tool " + Q(kVelacksum) +
                           " --sign-tool " + Q(kSignTool) + " --updater " + Q(kUpdater) +
                           " --no-archive " + extra + " " + update_ + " >/dev/null"),
                  0);
    }

    // A key pair made by minisign, without a password.
    std::string MinisignKey(const std::string &name) {
        const std::string base = dir_ / name;
        EXPECT_EQ(RunShell("minisign -G -W -p " + base + ".pub -s " + base + ".key >/dev/null"), 0);
        return base;
    }

    // The updater's first line of --check: the signature's verdict.
    std::string Verdict(int *status = nullptr) {
        const std::string out = dir_ / "check.out";
        const int exit = RunShell(Q(update_ + "/updater") + " --check >" + out + " 2>/dev/null");
        if (status != nullptr) {
            *status = exit;
        }
        const std::string text = ReadFile(out);
        return text.substr(0, text.find('\n'));
    }

    void InstallKey(const std::string &base) {
        testing_support::SigningKey key;
        key.publicKeyText = ReadFile(base + ".pub");
        testing_support::InstallTrustedKey(key, "release");
    }

    // The key id as the updater shows it: 16 hexadecimal digits. minisign's comment line leaves
    // out leading zeros.
    std::string KeyId(const std::string &base) {
        const std::string text = ReadFile(base + ".pub");
        const std::string prefix = "minisign public key ";
        const unsigned long long id =
            std::stoull(text.substr(text.find(prefix) + prefix.size()), nullptr, 16);
        char hex[17] = {};
        snprintf(hex, sizeof(hex), "%016llX", id);
        return hex;
    }

    testing_support::TempDir dir_;
    std::string update_;
};

TEST_F(WithMinisign, KeysAndSignaturesMadeByMinisignAreAcceptedByTheUpdater) {
    const std::string key = MinisignKey("release");
    MakeUpdate();
    // SHA256SUMS as sha256sum writes it, signed by minisign itself.
    ASSERT_EQ(RunShell("cd " + update_ +
                       " && find . -type f ! -name 'SHA256SUMS*' | sed 's|^\\./||' | LC_ALL=C sort "
                       "| xargs -d '\\n' sha256sum >SHA256SUMS && minisign -S -s " +
                       key + ".key -m SHA256SUMS -t 'release 6.2-25600' >/dev/null"),
              0);
    InstallKey(key);
    EXPECT_EQ(Verdict(), "signature         ok      verified: key " + KeyId(key) +
                             ", trusted comment: release 6.2-25600");
}

TEST_F(WithMinisign, ALegacySignatureIsRefused) {
    const std::string key = MinisignKey("release");
    MakeUpdate("--sign " + key + ".key");
    ASSERT_EQ(RunShell("cd " + update_ + " && minisign -S -l -s " + key +
                       ".key -m SHA256SUMS >/dev/null"),
              0);
    InstallKey(key);
    int status = 0;
    EXPECT_EQ(Verdict(&status),
              "signature         failed  SHA256SUMS.minisig: a legacy signature (\"Ed\", over the "
              "whole file), not a prehashed one (\"ED\")");
    EXPECT_EQ(status, 30);
}

TEST_F(WithMinisign, SignaturesOfThePasswordProtectedKeysMinisignMakesVerifyWithMinisign) {
    const std::string key = dir_ / "protected";
    ASSERT_EQ(RunShell("printf 'secret words\\nsecret words\\n' | minisign -G -p " + key +
                       ".pub -s " + key + ".key >/dev/null 2>&1"),
              0);
    WriteFile(dir_ / "password", "secret words\n");
    MakeUpdate("--sign " + key + ".key --password-file " + dir_ / "password");
    EXPECT_EQ(RunShell("minisign -Vq -p " + key + ".pub -m " + update_ + "/SHA256SUMS"), 0);
    EXPECT_EQ(RunShell("cd " + update_ + " && sha256sum --quiet -c SHA256SUMS"), 0);
    // Every file is listed, and only the two files of the signature are not.
    EXPECT_EQ(RunShell("cd " + update_ +
                       " && test $(find . -type f | wc -l) = $(($(wc -l <SHA256SUMS) + 2))"),
              0);
    InstallKey(key);
    EXPECT_EQ(Verdict().substr(0, 40), "signature         ok      verified: key ");

    // On a terminal the password is asked for, without echo; a wrong one signs nothing.
    const std::string manifest = ReadFile(update_ + "/SHA256SUMS");
    WriteFile(update_ + "/texts/extra", "x");
    const std::string console = dir_ / "console";
    EXPECT_EQ(RunShell("(sleep 1; printf 'wrong words\\n') | script -qec " +
                       Q(Q(kSignTool) + " -s " + key + ".key " + update_) + " " + console +
                       " >/dev/null"),
              1);
    const std::string text = ReadFile(console);
    EXPECT_NE(text.find("Password: "), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong words"), std::string::npos) << text;
    EXPECT_NE(text.find("wrong password, or a damaged secret key"), std::string::npos) << text;
    EXPECT_EQ(ReadFile(update_ + "/SHA256SUMS"), manifest);
}

TEST_F(WithMinisign, TheToolSignsOnlyTreesOfDirectoriesAndRegularFiles) {
    const std::string key = MinisignKey("release");
    MakeUpdate();
    ASSERT_EQ(symlink("zImage", (update_ + "/kernel").c_str()), 0);
    const std::string err = dir_ / "err";
    EXPECT_EQ(RunShell(Q(kSignTool) + " -s " + key + ".key " + update_ + " 2>" + err), 1);
    EXPECT_EQ(ReadFile(err), "sign-update-dir: " + update_ +
                                 ": kernel is a symbolic link: only regular files and directories "
                                 "are allowed; nothing was signed\n");
    EXPECT_FALSE(PathExists(update_ + "/SHA256SUMS"));
    unlink((update_ + "/kernel").c_str());
    EXPECT_EQ(RunShell(Q(kSignTool) + " -s " + key + ".key " + update_ + " >/dev/null"), 0);
    EXPECT_EQ(RunShell("minisign -Vq -p " + key + ".pub -m " + update_ + "/SHA256SUMS"), 0);
}

}  // namespace
