// The trusted keys of the appliance and the trust of an update directory's place: which key files
// count, which are reported, and when the directory or one above it lets another user swap a file
// between the check and its use; and the walk's bounds. (Each refusal of an update is shown
// through the real updater in updater_signature_test.)
#include "updater/signature/update_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "support/signing.h"
#include "updater/signature/update_tree.h"
#include "vlib_scoped.h"

namespace {

namespace fs = std::filesystem;
namespace sig = updater::signature;
using testing_support::WriteFile;

// Gives each test an empty keys.d with mode 0755 inside a fresh temporary directory. Key builds a
// path inside it.
class TrustedKeysDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = keys_.path() + "/keys.d";
        fs::create_directory(dir_);
        // The mode is set explicitly because create_directory passes the umask. A group-writable
        // result would make every test here meet the refusal shown in
        // ADirectoryOthersCanWriteToTrustsNoKey.
        chmod(dir_.c_str(), 0755);
    }
    std::string Key(const std::string &name) const { return dir_ + "/" + name; }

    testing_support::TempDir keys_;
    std::string dir_;
};

TEST_F(TrustedKeysDir, AMissingOrKeylessDirectoryConfiguresNothing) {
    EXPECT_FALSE(sig::LoadTrustedKeys((keys_.path() + "/none").c_str()).configured);
    WriteFile(Key("README"), "keys go here\n");
    WriteFile(Key(".hidden.pub"), "x\n");
    // A missing path configures nothing. So does a directory holding only a non-.pub file and a
    // hidden .pub file, so only visible names ending in .pub count as key files.
    EXPECT_FALSE(sig::LoadTrustedKeys(dir_.c_str()).configured);
}

TEST_F(TrustedKeysDir, EveryUsableKeyIsTakenAndEveryOtherReported) {
    const testing_support::SigningKey first = testing_support::MakeSigningKey();
    const testing_support::SigningKey second = testing_support::MakeSigningKey();
    WriteFile(Key("a-release.pub"), first.publicKeyText);
    WriteFile(Key("b-next.pub"), second.publicKeyText);
    ASSERT_EQ(symlink("b-next.pub", Key("c-link.pub").c_str()), 0);  // a link to a key counts
    WriteFile(Key("d-damaged.pub"), "untrusted comment: x\n");
    WriteFile(Key("e-writable.pub"), first.publicKeyText);
    // 0666 leaves the file owned by user 0 but writable by others. Such a key is reported, not
    // taken.
    chmod(Key("e-writable.pub").c_str(), 0666);
    WriteFile(Key("f-stranger.pub"), first.publicKeyText);
    // chown to another user needs the tests to run with root's rights, as the chown in
    // ADirectoryAboveThatOthersCanRenameInIsRefused does too.
    ASSERT_EQ(chown(Key("f-stranger.pub").c_str(), 1000, 1000), 0);
    ASSERT_EQ(symlink("nowhere", Key("g-dangling.pub").c_str()), 0);
    fs::create_directory(Key("h-directory.pub"));

    const sig::TrustedKeys keys = sig::LoadTrustedKeys(dir_.c_str());
    EXPECT_TRUE(keys.configured);
    ASSERT_EQ(keys.keys.size(), 3u);
    EXPECT_EQ(sig::KeyIdText(keys.keys[0].keyId), first.keyId);
    EXPECT_EQ(sig::KeyIdText(keys.keys[1].keyId), second.keyId);
    // The keys come in name order: a, b, then the link c, which reads the same key as b. files
    // runs alongside keys, so entry 2 is the link's own name, not its target.
    EXPECT_EQ(keys.files[2], Key("c-link.pub"));
    const std::vector<std::string> problems = {
        Key("d-damaged.pub") + ": the file has 1 lines instead of 2",
        Key("e-writable.pub") +
            ": owned by user 0, writable by others: only a key that no one but user 0 can change "
            "is trusted",
        Key("f-stranger.pub") +
            ": owned by user 1000: only a key that no one but user 0 can change is trusted",
        Key("g-dangling.pub") + ": No such file or directory",
        Key("h-directory.pub") + ": not a regular file",
    };
    // Refused files are listed in name order with their reasons, d through h. The dangling link's
    // reason is the system's text for a missing file, because the link is followed when the file
    // is opened.
    EXPECT_EQ(keys.problems, problems);
}

TEST_F(TrustedKeysDir, ADirectoryOthersCanWriteToTrustsNoKey) {
    WriteFile(Key("release.pub"), testing_support::MakeSigningKey().publicKeyText);
    // With a group-writable keys.d the whole directory is distrusted. configured stays true
    // because a .pub file exists, but no key is taken, and a single problem is reported instead of
    // one per file.
    chmod(dir_.c_str(), 0775);
    const sig::TrustedKeys keys = sig::LoadTrustedKeys(dir_.c_str());
    EXPECT_TRUE(keys.configured);
    EXPECT_TRUE(keys.keys.empty());
    ASSERT_EQ(keys.problems.size(), 1u);
    EXPECT_NE(keys.problems[0].find("none of its keys is trusted"), std::string::npos);
}

class UpdateTree : public ::testing::Test {
  protected:
    // Builds top/sticky/update holding "kernel" (6 bytes) and "strings" (5 bytes). sticky is
    // writable by all but carries the sticky bit, while top and update are 0755. The tree is
    // signed with a fresh key, which becomes the only trusted key.
    void SetUp() override {
        update_ = top_.path() + "/sticky/update";
        fs::create_directories(update_ + "/texts/enu");
        chmod(top_.path().c_str(), 0755);
        chmod((top_.path() + "/sticky").c_str(), 01777);
        chmod(update_.c_str(), 0755);
        WriteFile(update_ + "/zImage", "kernel");
        WriteFile(update_ + "/texts/enu/strings", "texts");
        key_ = testing_support::MakeSigningKey();
        testing_support::SignDirectory(update_, key_);
        sig::PublicKey key;
        std::string reason;
        ASSERT_TRUE(sig::ParsePublicKey(key_.publicKeyText, &key, &reason));
        // Set by hand, so no keys directory is read.
        keys_.configured = true;
        keys_.keys.push_back(key);
    }

    // Opens the update directory afresh on each call, and passes the path as well, whose parents
    // appear in the refusals below.
    sig::Verdict Verify() {
        vela::UniqueFd fd(open(update_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return sig::VerifyUpdateDirectory(fd.get(), update_, keys_);
    }

    testing_support::TempDir top_;
    std::string update_;
    testing_support::SigningKey key_;
    sig::TrustedKeys keys_;
};

TEST_F(UpdateTree, ASignedTreeVerifiesUnderASharedStickyDirectory) {
    const sig::Verdict verdict = Verify();
    EXPECT_TRUE(verdict.verified) << verdict.reason;
    EXPECT_EQ(verdict.keyId, key_.keyId);
    EXPECT_EQ(verdict.files, 2u);
    // 11 bytes is 6 for zImage plus 5 for strings, and files counts those two.
    EXPECT_EQ(verdict.bytes, 11u);
    // Again through the same descriptor, whose directory was read once already.
    vela::UniqueFd fd(open(update_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Both passes must verify through one descriptor, so the walk cannot depend on where an
    // earlier read of that directory stopped.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(sig::VerifyUpdateDirectory(fd.get(), update_, keys_).verified) << round;
    }
}

TEST_F(UpdateTree, ADirectoryAboveThatOthersCanRenameInIsRefused) {
    // Without the sticky bit, 0777 lets any user rename entries in sticky, so the update could be
    // swapped after the check. The fixture's 01777 is accepted with the same write bits.
    chmod((top_.path() + "/sticky").c_str(), 0777);
    const sig::Verdict verdict = Verify();
    EXPECT_FALSE(verdict.verified);
    EXPECT_EQ(verdict.reason, "the directory " + top_.path() +
                                  "/sticky above the update is writable by its group or by others");
    chmod((top_.path() + "/sticky").c_str(), 01777);
    // 01777 is restored first, so this refusal comes only from top being owned by user 1000.
    ASSERT_EQ(chown(top_.path().c_str(), 1000, 0), 0);
    EXPECT_EQ(Verify().reason,
              "the directory " + top_.path() + " above the update is owned by user 1000, not by 0");
}

TEST_F(UpdateTree, NoKeyToUseRefusesEverything) {
    keys_.keys.clear();
    // One problem makes the count in the reason 1. configured stays true from SetUp, so this is
    // not the unconfigured case.
    keys_.problems = {"a: damaged"};
    EXPECT_EQ(Verify().reason, "no trusted key can be used (1 key file(s) refused)");
}

TEST_F(UpdateTree, TheWalkStopsAtItsBounds) {
    std::string deep = update_;
    // level runs 0 through kTreeDepthMax inclusive, making kTreeDepthMax + 1 nested directories.
    // The reason shows the bound as 32.
    for (int level = 0; level <= sig::kTreeDepthMax; ++level) {
        deep += "/d";
    }
    fs::create_directories(deep);
    vela::UniqueFd fd(open(update_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<sig::TreeFile> files;
    std::string reason;
    // Called directly with a default OwnerRule. The depth alone makes it fail, even though the
    // deep directories hold no files.
    EXPECT_FALSE(sig::ListTreeFiles(fd.get(), sig::OwnerRule{}, &files, &reason));
    EXPECT_NE(reason.find("lies deeper than 32 levels"), std::string::npos) << reason;
}

}  // namespace
