// The factory partition update on the sandbox's real factory partition: which items the rules
// install, the checksum files they leave, verification on a fresh open, the five attempts and the
// group-stop flag. The update's checksum lines are made by the system's own line writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/appliance.h"
#include "update_step_fixture.h"
#include "updater/boot/factory.h"
#include "updater/checksum/checksum_file.h"
#include "updater/common/updater_settings.h"
#include "updater/mounts/tmp_root_mount.h"

namespace {

using boot_test::PartitionFile;
using boot_test::PartitionOpen;
using boot_test::SyncSyslog;
using boot_test::SyslogWith;
using updater::BootPartition;

constexpr char kLoader[] = "VelaBootLoader.efi";
constexpr char kStartup[] = "startup.nsh";
constexpr char kFlash[] = "FvUpdateSpi.efi";
// The temporary file the update gathers checksum lines in; TearDown unlinks it so neither a file
// nor a link planted by one test reaches the next.
constexpr char kLinesFile[] = "/tmp/checksum.vela.boot1";

// What the factory partition holds before the update runs.
struct FactoryState {
    const char *grubVersion = nullptr;       // GRUB_VER's content; null: no file
    const char *topChecksum = nullptr;       // top-level checksum.vela; null: no file
    // Each name listed here is written as "old <name>\n", which tells a leftover copy apart from
    // the update's "new <name> contents\n".
    std::vector<std::string> topFiles = {};  // files at the top level
};

// Each test starts with the five factory items removed, hardware version "VELA-X86-920" and
// running build 25556; tests set their own build and hardware before calling the update, and
// TearDown clears the partition again.
class FactoryUpdateTest : public boot_test::UpdateStepTest {
  protected:
    void SetUp() override {
        UpdateStepTest::SetUp();
        ClearFactory();
        SetHwVersion("VELA-X86-920\n");
        SetRunningBuild("25556");
    }
    void TearDown() override {
        ClearFactory();
        unlink(kLinesFile);
        UpdateStepTest::TearDown();
    }

    // Removing EFI also removes the installed loader and EFI/boot/checksum.vela; anything else at
    // the partition's top level stays in place.
    static void ClearFactory() {
        PartitionOpen factory(BootPartition::kFactory);
        for (const char *name : {"EFI", "GRUB_VER", "checksum.vela", kStartup, kFlash}) {
            testing_support::RemoveTree(factory.Path(name));
        }
    }
    // Fields left null or empty write nothing, so after ClearFactory those files stay absent. The
    // PartitionOpen keeps the partition open only for the length of this function.
    static void PrepareFactory(const FactoryState &state) {
        PartitionOpen factory(BootPartition::kFactory);
        if (state.grubVersion != nullptr) {
            testing_support::WriteFile(factory.Path("GRUB_VER"), state.grubVersion);
        }
        if (state.topChecksum != nullptr) {
            testing_support::WriteFile(factory.Path("checksum.vela"), state.topChecksum);
        }
        for (const std::string &name : state.topFiles) {
            testing_support::WriteFile(factory.Path(name), "old " + name + "\n");
        }
    }

    // Puts `names` into the update directory and lists them in its checksum.vela.
    void WriteUpdate(const std::vector<std::string> &names, const char *grubVersion) {
        // GRUB_VER is never listed in checksum.vela, so only the named items carry a checksum
        // line.
        if (grubVersion != nullptr) {
            WriteUpdateFile("GRUB_VER", grubVersion);
        }
        // Each line is made from the file just written and joined in the order of `names`; an
        // empty list leaves checksum.vela empty, which the missing-line tests rely on.
        std::string checksums;
        // Cleared on each call so that LineOf reports only the latest update's lines.
        lines_.clear();
        for (const std::string &name : names) {
            WriteUpdateFile(name, "new " + name + " contents\n");
            std::string line;
            EXPECT_EQ(updater::MakeChecksumLine(name, &line), 0) << name;
            lines_[name] = line;
            checksums += line + "\n";
        }
        WriteUpdateFile("checksum.vela", checksums);
    }
    // The line that the update's checksum.vela holds for `name`.
    std::string LineOf(const std::string &name) { return lines_[name]; }

  private:
    // Maps each name to its checksum line; LineOf's operator[] adds an empty line for a name that
    // was never written.
    std::map<std::string, std::string> lines_;
};

// One table row: build and hwVersion describe the running system, updateFiles and updateGrub make
// up the update, factory is what the partition holds, and mask is what VELAFactoryUpdateFiles must
// return.
struct RuleCase {
    const char *name;
    const char *build;
    const char *hwVersion;
    std::vector<std::string> updateFiles;
    const char *updateGrub;  // the update's GRUB_VER; null: none
    FactoryState factory;
    int mask;
};

TEST_F(FactoryUpdateTest, RulesChooseWhatIsInstalled) {
    // Limits traced by the rows: with equal GRUB versions the loader is taken at build 5598 but
    // not at 5599. The startup script is taken at 2215 but not at 2216. The flash updater is taken
    // at 3760 but not at 3761, and only for names like MX70+ or MX90rp+, not for plain MX70.
    // Partition versions 0 and 100, and an update version of 100, all give no loader.
    const RuleCase cases[] = {
        {"equal GRUB versions on a new system",
         "5599",
         "VELA\n",
         {kLoader, kStartup, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         0},
        {"newer GRUB in the update",
         "25556",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=8\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER},
        {"old system takes the loader",
         "5598",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER},
        {"partition GRUB version 0 counts as 9999",
         "6000",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=99\n",
         {"GRUB_VERSION=0\n"},
         0},
        {"partition GRUB version 100 counts as 9999",
         "6000",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=99\n",
         {"GRUB_VERSION=100\n"},
         0},
        {"update GRUB version 100 counts as -1",
         "6000",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=100\n",
         {"GRUB_VERSION=1\n"},
         0},
        {"partition without GRUB_VER gets the update's",
         "6000",
         "VELA\n",
         {kLoader},
         "GRUB_VERSION=8\n",
         {},
         0},
        {"no loader in the update",
         "6000",
         "VELA\n",
         {kStartup},
         "GRUB_VERSION=8\n",
         {"GRUB_VERSION=1\n"},
         0},
        {"startup script on an old system",
         "2215",
         "VELA\n",
         {kLoader, kStartup},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER | VELA_FACTORY_STARTUP_SCRIPT},
        {"no startup script above 2215",
         "2216",
         "MX70+\n",
         {kLoader, kStartup},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER},
        {"flash updater on MX70+ with a suffix",
         "3760",
         "MX70+-j5\n",
         {kLoader, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER | VELA_FACTORY_FLASH_UPDATER},
        {"flash updater on MX90rp+",
         "3000",
         "MX90rp+ rev\n",
         {kLoader, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER | VELA_FACTORY_FLASH_UPDATER},
        {"no flash updater on MX70",
         "3000",
         "MX70\n",
         {kLoader, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER},
        {"no flash updater above 3760",
         "3761",
         "MX90+\n",
         {kLoader, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         VELA_FACTORY_EFI_LOADER},
        {"all three",
         "2000",
         "MX70rp+\n",
         {kLoader, kStartup, kFlash},
         "GRUB_VERSION=7\n",
         {"GRUB_VERSION=7\n"},
         7},
    };
    // Each row starts clean: the factory items and the previous row's update files are removed, so
    // a leftover loader or checksum.vela cannot change this row's mask.
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        ClearFactory();
        for (const char *name : {kLoader, kStartup, kFlash, "GRUB_VER", "checksum.vela"}) {
            unlink((dir() / name).c_str());
        }
        SetRunningBuild(c.build);
        SetHwVersion(c.hwVersion);
        WriteUpdate(c.updateFiles, c.updateGrub);
        PrepareFactory(c.factory);

        EXPECT_EQ(VELAFactoryUpdateFiles(), c.mask);

        // An installed loader lands in EFI/boot next to a checksum.vela that holds the loader's
        // line alone; without the loader bit neither file exists.
        const bool loader = (c.mask & VELA_FACTORY_EFI_LOADER) != 0;
        EXPECT_EQ(PartitionFile(BootPartition::kFactory, std::string("EFI/boot/") + kLoader),
                  loader ? std::optional<std::string>(std::string("new ") + kLoader + " contents\n")
                         : std::nullopt);
        EXPECT_EQ(PartitionFile(BootPartition::kFactory, "EFI/boot/checksum.vela"),
                  loader ? std::optional<std::string>(LineOf(kLoader) + "\n") : std::nullopt);
        // The update's version is recorded only after the loader's verification, except on a
        // partition that had none.
        if (c.factory.grubVersion == nullptr) {
            // In the "partition without GRUB_VER" row the update's GRUB_VERSION=8 appears even
            // though the mask is 0.
            EXPECT_EQ(PartitionFile(BootPartition::kFactory, "GRUB_VER"), c.updateGrub);
        } else {
            EXPECT_EQ(PartitionFile(BootPartition::kFactory, "GRUB_VER"), c.factory.grubVersion);
        }
        // The startup script and the flash updater go to the partition's top level, not under
        // EFI/boot.
        EXPECT_EQ(PartitionFile(BootPartition::kFactory, kStartup).has_value(),
                  (c.mask & VELA_FACTORY_STARTUP_SCRIPT) != 0);
        EXPECT_EQ(PartitionFile(BootPartition::kFactory, kFlash).has_value(),
                  (c.mask & VELA_FACTORY_FLASH_UPDATER) != 0);
    }
}

// With no loader in the update the mask is 0, and the partition, empty after SetUp, gets no
// GRUB_VER, unlike the rule row where a loader was present.
TEST_F(FactoryUpdateTest, NoLoaderLeavesTheInstalledGrubVersionUnread) {
    WriteUpdate({kStartup}, "GRUB_VERSION=8\n");
    EXPECT_EQ(VELAFactoryUpdateFiles(), 0);
    EXPECT_FALSE(PartitionFile(BootPartition::kFactory, "GRUB_VER"));
    SyncSyslog();
    // Each missing item is logged once; the flash updater's message appears even though the update
    // never offered that file.
    EXPECT_EQ(SyslogWith("GRUB upgrade needed file does not exist").size(), 1u);
    EXPECT_EQ(SyslogWith("Flash-image-updater upgrade needed file does not exist").size(), 1u);
    EXPECT_TRUE(SyslogWith("GRUB version file").empty()) << "the partition's is not looked at";
}

// The top-level checksum file lists what was installed in this call: the flash-image updater
// alone replaces it by its single line; with the startup script it holds both lines.
TEST_F(FactoryUpdateTest, TopLevelChecksumFileFollowsThisCall) {
    // The first call runs at build 3000 on MX70+. The startup script is past its 2215 limit, so
    // the loader and the flash updater are installed, and the stale startup line is dropped from
    // the top-level checksum.vela.
    SetHwVersion("MX70+\n");
    WriteUpdate({kLoader, kStartup, kFlash}, "GRUB_VERSION=7\n");
    const std::string startupLine = LineOf(kStartup);
    const std::string flashLine = LineOf(kFlash);
    const std::string stale = startupLine + "\n";
    // The partition starts with GRUB_VERSION=7, a top-level checksum.vela holding the startup
    // line, and an old startup.nsh.
    PrepareFactory({"GRUB_VERSION=7\n", stale.c_str(), {kStartup}});

    SetRunningBuild("3000");
    ASSERT_EQ(VELAFactoryUpdateFiles(), VELA_FACTORY_EFI_LOADER | VELA_FACTORY_FLASH_UPDATER);
    EXPECT_EQ(PartitionFile(BootPartition::kFactory, "checksum.vela"), flashLine + "\n");
    {
        // The block scope ends this hold before the next update call, so the test holds the
        // partition only while it verifies.
        PartitionOpen factory(BootPartition::kFactory);
        EXPECT_EQ(VELAFactoryVerifyPatch(VELA_FACTORY_FLASH_UPDATER), 0);
    }

    // At build 2000 all three items qualify, and the top-level file then lists the startup line
    // before the flash line.
    SetRunningBuild("2000");
    ASSERT_EQ(VELAFactoryUpdateFiles(), 7);
    EXPECT_EQ(PartitionFile(BootPartition::kFactory, "checksum.vela"),
              startupLine + "\n" + flashLine + "\n");
    PartitionOpen factory(BootPartition::kFactory);
    EXPECT_EQ(VELAFactoryVerifyPatch(7), 0);
}

// A planted link at the temporary file's name must not redirect the collected lines.
TEST_F(FactoryUpdateTest, TemporaryFileIsCreatedAfresh) {
    // A symlink from the temporary name to another file; writing through it would change
    // "/tmp/victim".
    testing_support::WriteFile("/tmp/victim", "precious\n");
    ASSERT_EQ(symlink("/tmp/victim", kLinesFile), 0);
    SetRunningBuild("5000");
    WriteUpdate({kLoader}, "GRUB_VERSION=7\n");
    EXPECT_EQ(VELAFactoryUpdateFiles(), VELA_FACTORY_EFI_LOADER);
    EXPECT_EQ(testing_support::ReadFile("/tmp/victim"), "precious\n");
    struct stat st {};
    // lstat does not follow links, so a regular file here shows the link was replaced, and its
    // mode must be exactly 0644.
    ASSERT_EQ(lstat(kLinesFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    unlink("/tmp/victim");
}

// A flash-image updater that does not fit: the call ends as failed and leaves the top-level
// checksum file as it was.
TEST_F(FactoryUpdateTest, FailedFlashUpdaterCopyEndsTheCall) {
    // Build 3000 on MX90+ selects the flash updater. WriteUpdate never made that file, so a 20 MiB
    // one is written under kFlash's name in the working directory. checksum.vela is then rewritten
    // by hand to list it next to the loader.
    SetRunningBuild("3000");
    SetHwVersion("MX90+\n");
    WriteUpdate({kLoader}, "GRUB_VERSION=7\n");
    ASSERT_EQ(
        testing_support::RunShell(std::string("head -c 20M /dev/zero | tr '\\0' x > ") + kFlash),
        0);
    std::string flashLine;
    ASSERT_EQ(updater::MakeChecksumLine(kFlash, &flashLine), 0);
    WriteUpdateFile("checksum.vela", LineOf(kLoader) + "\n" + flashLine + "\n");
    // The old text of the top-level checksum file must survive the failed call.
    PrepareFactory({"GRUB_VERSION=7\n", "old top-level line\n"});

    EXPECT_EQ(VELAFactoryUpdateFiles(), -1);
    EXPECT_EQ(PartitionFile(BootPartition::kFactory, "checksum.vela"), "old top-level line\n");
    SyncSyslog();
    EXPECT_EQ(SyslogWith("Failed to update flash image updater, Error[1]").size(), 1u);
}

// An empty checksum.vela plus a loader file: the loader has no line, so the call fails before
// anything reaches EFI/boot.
TEST_F(FactoryUpdateTest, MissingChecksumLineFailsTheCall) {
    SetRunningBuild("5000");
    WriteUpdate({}, "GRUB_VERSION=7\n");
    WriteUpdateFile(kLoader, "loader without a line\n");
    EXPECT_EQ(VELAFactoryUpdateFiles(), -1);
    SyncSyslog();
    EXPECT_EQ(SyslogWith("Failed to get checksum, Error[1]").size(), 1u);
    EXPECT_FALSE(PartitionFile(BootPartition::kFactory, std::string("EFI/boot/") + kLoader));
}

TEST_F(FactoryUpdateTest, UpdateSucceedsWithoutWorkOrAfterVerifying) {
    // The flag starts at 7 so that the checks show the call overwrote it with 0.
    int stop = 7;
    WriteUpdate({kLoader}, "GRUB_VERSION=7\n");
    PrepareFactory({"GRUB_VERSION=7\n"});
    // At the default build 25556, equal GRUB versions select nothing, and that still counts as
    // success.
    EXPECT_EQ(VELAFactoryUpdate(&stop), 0) << "nothing to install";
    EXPECT_EQ(stop, 0);

    SetRunningBuild("3000");
    SetHwVersion("MX90+\n");
    WriteUpdate({kLoader, kFlash}, "GRUB_VERSION=7\n");
    EXPECT_EQ(VELAFactoryUpdate(&stop), 0);
    EXPECT_EQ(stop, 0);
    EXPECT_TRUE(PartitionFile(BootPartition::kFactory, kFlash));

    // A null flag pointer returns 21 with "Error parameter" and makes no attempt, so no retry
    // message is logged; 21 is also what a failed verification returns below.
    EXPECT_EQ(VELAFactoryUpdate(nullptr), 21);
    SyncSyslog();
    EXPECT_EQ(SyslogWith("Error parameter").size(), 1u);
    EXPECT_TRUE(SyslogWith("retry").empty());
}

// Messages of each attempt with their priority.
std::vector<std::pair<int, std::string>> RetryMessages(const std::string &text) {
    std::vector<std::pair<int, std::string>> found;
    for (const auto &line : testing_support::SyslogLines()) {
        const size_t at = line.text.find(text);
        if (at != std::string::npos) {
            found.emplace_back(line.priority & 7, line.text.substr(at));
        }
    }
    return found;
}

// With no checksum line every install fails; each of the five attempts logs a retry message
// numbered 0 to 4 at LOG_INFO, and then -1 is returned.
TEST_F(FactoryUpdateTest, FailedInstallIsTriedFiveTimes) {
    SetRunningBuild("5000");
    WriteUpdate({}, "GRUB_VERSION=7\n");
    WriteUpdateFile(kLoader, "loader without a line\n");
    int stop = 7;
    EXPECT_EQ(VELAFactoryUpdate(&stop), -1);
    EXPECT_EQ(stop, 0);
    SyncSyslog();
    std::vector<std::pair<int, std::string>> expected;
    for (int attempt = 0; attempt < 5; ++attempt) {
        expected.emplace_back(
            LOG_INFO, "failed to update factory partition, retry " + std::to_string(attempt));
    }
    EXPECT_EQ(RetryMessages("failed to update factory partition, retry"), expected);
}

struct FailedCopyCase {
    const char *file;     // the item made too large for the factory partition
    const char *message;  // what each attempt logs for it
};

// An item that does not fit on the factory partition leaves a truncated copy there: every attempt
// fails, and the update reports failure instead of success.
TEST_F(FactoryUpdateTest, FailedItemCopyFailsEveryAttempt) {
    // Each row enlarges one item to 20 MiB, while the other two stay at their small contents.
    const FailedCopyCase cases[] = {
        {kLoader, "Failed to update GRUB, Error[1]"},
        {kStartup, "Failed to update EFI startup script, Error[1]"},
        {kFlash, "Failed to update flash image updater, Error[1]"},
    };
    for (const FailedCopyCase &c : cases) {
        SCOPED_TRACE(c.file);
        testing_support::ClearSyslog();
        ClearFactory();
        // Build 2000 on MX90+ selects all three items, so the enlarged one is always attempted.
        SetRunningBuild("2000");
        SetHwVersion("MX90+\n");
        WriteUpdate({kLoader, kStartup, kFlash}, "GRUB_VERSION=7\n");
        ASSERT_EQ(testing_support::RunShell(std::string("head -c 20M /dev/zero | tr '\\0' x > ") +
                                            c.file),
                  0);
        // The lines are made after the file is enlarged, so every checksum matches the content and
        // only the copy can fail.
        std::string checksums;
        for (const char *name : {kLoader, kStartup, kFlash}) {
            std::string line;
            ASSERT_EQ(updater::MakeChecksumLine(name, &line), 0);
            checksums += line + "\n";
        }
        WriteUpdateFile("checksum.vela", checksums);
        PrepareFactory({"GRUB_VERSION=7\n"});

        int stop = 7;
        EXPECT_EQ(VELAFactoryUpdate(&stop), -1);
        EXPECT_EQ(stop, 0);
        SyncSyslog();
        std::vector<std::pair<int, std::string>> expected;
        for (int attempt = 0; attempt < 5; ++attempt) {
            expected.emplace_back(
                LOG_INFO, "failed to update factory partition, retry " + std::to_string(attempt));
        }
        EXPECT_EQ(RetryMessages("failed to update factory partition, retry"), expected);
        // The item's own failure message appears once per attempt, five times in all.
        EXPECT_EQ(SyslogWith(c.message).size(), 5u);
    }
}

// groupUpdate is passed to the update; stop is the flag value expected afterwards, and attempts is
// the expected number of verify retry messages.
struct VerifyCase {
    const char *name;
    int groupUpdate;
    int stop;
    size_t attempts;
};

TEST_F(FactoryUpdateTest, FailedVerificationRetriesOrStopsTheGroup) {
    const VerifyCase cases[] = {
        {"single update: five attempts", 0, 0, 5},
        {"group update: stop at once", 1, 1, 1},
    };
    for (const VerifyCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ClearSyslog();
        ClearFactory();
        SetRunningBuild("5000");
        WriteUpdate({kLoader}, "GRUB_VERSION=7\n");
        // A line whose checksum does not match what gets installed.
        const std::string line = LineOf(kLoader);
        // The checksum field before the first space is replaced by "1" while the name stays, so
        // the install succeeds but verification finds no match.
        std::string wrong = "1";
        wrong += line.substr(line.find(' '));
        wrong += '\n';
        WriteUpdateFile("checksum.vela", wrong);
        int stop = 7;
        // A failed verification returns 21. A group update sets the flag to 1 after one attempt; a
        // single update retries five times at LOG_ERR and leaves the flag at 0.
        EXPECT_EQ(VELAFactoryUpdate(&stop, c.groupUpdate, "."), 21);
        EXPECT_EQ(stop, c.stop);
        SyncSyslog();
        std::vector<std::pair<int, std::string>> expected;
        for (size_t attempt = 0; attempt < c.attempts; ++attempt) {
            expected.emplace_back(LOG_ERR,
                                  "failed to verify images, retry " + std::to_string(attempt));
        }
        EXPECT_EQ(RetryMessages("failed to verify images, retry"), expected);
    }
}

// A loader installed for a newer GRUB version that fails its check leaves the partition's version
// as it was, so each attempt installs and checks the loader again; a loader that passes has the
// update's version recorded, and is then left alone.
TEST_F(FactoryUpdateTest, GrubVersionIsRecordedOnlyForAVerifiedLoader) {
    // At the default build 25556, the update's GRUB_VERSION=8 over the partition's 7 selects the
    // loader.
    WriteUpdate({kLoader}, "GRUB_VERSION=8\n");
    PrepareFactory({"GRUB_VERSION=7\n"});
    const std::string line = LineOf(kLoader);
    std::string wrong = "1";
    wrong += line.substr(line.find(' '));
    wrong += '\n';
    WriteUpdateFile("checksum.vela", wrong);
    int stop = 7;
    EXPECT_EQ(VELAFactoryUpdate(&stop), 21);
    EXPECT_EQ(stop, 0);
    // After five failed verifications the partition still says 7, so the next call chooses the
    // loader again.
    EXPECT_EQ(PartitionFile(BootPartition::kFactory, "GRUB_VER"), "GRUB_VERSION=7\n");
    SyncSyslog();
    EXPECT_EQ(RetryMessages("failed to verify images, retry").size(), 5u);

    // With the true line restored the loader verifies and version 8 is recorded; a further call
    // then finds equal versions on a new build and installs nothing.
    WriteUpdateFile("checksum.vela", line + "\n");
    EXPECT_EQ(VELAFactoryUpdate(&stop), 0);
    EXPECT_EQ(PartitionFile(BootPartition::kFactory, "GRUB_VER"), "GRUB_VERSION=8\n");
    EXPECT_EQ(VELAFactoryUpdateFiles(), 0) << "a verified loader is not installed again";
}

}  // namespace
