// The journal's text: what the writer writes reads back the same (values with blanks, '%' and
// control characters included), and every text that is not a whole journal of this version is
// refused with its problem named.
#include "updater/run/run_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Values hold a space, ';', '%' and a newline, so writing and reading must escape and unescape
// them; the backup fields and the kept-aside keys are all filled in.
updater::JournalRecord SampleRecord() {
    updater::JournalRecord record;
    record.phase = updater::JournalPhase::kBios;
    record.targetVolume = "/volume 1;%\nx";
    record.hasBackup = true;
    record.backupRows = "zImage rd.gz vendor checksum.vela";
    record.backupFiles = "zImage rd.gz checksum.vela";
    record.backupRelease = "6.2-25556";
    record.updateRelease = "6.2-25600";
    record.updateDir = "/volume 1;%\nx/upd@te";
    record.payloadSources = "hda1.tgz packages sas_fw_upgrade_tool";
    record.keptPayload = "VelaUpgrade.tar VelaUpgradePackages checksum.vela";
    record.keptBios = true;
    record.started = "2026/12/13 10:42:07";
    return record;
}

// `text` without its digest line, with `from` replaced by `to`, sealed again.
std::string Resealed(const std::string &text, const std::string &from, const std::string &to) {
    // The digest is cut off and sealed anew, so each case fails on the one rule it breaks rather
    // than on a digest mismatch. Only the first occurrence of from is replaced, and text without
    // it is simply resealed.
    std::string body = text.substr(0, text.rfind("digest="));
    const size_t at = body.find(from);
    if (at != std::string::npos) {
        body.replace(at, from.size(), to);
    }
    return updater::SealJournal(body);
}

TEST(RunJournal, WhatIsWrittenReadsBackTheSame) {
    const updater::JournalRecord record = SampleRecord();
    const std::string text = updater::FormatJournal(record);
    EXPECT_EQ(
        text.rfind("vela-updater-journal 2\nphase=bios\ntarget_volume=/volume 1;%25%0Ax\n", 0), 0U)
        << text;
    updater::JournalRecord read;
    std::string problem;
    ASSERT_TRUE(updater::ParseJournal(text, &read, &problem)) << problem;
    EXPECT_EQ(read.targetVolume, record.targetVolume);
    EXPECT_EQ(read.updateDir, record.updateDir);
    EXPECT_EQ(read.payloadSources, record.payloadSources);
    EXPECT_EQ(read.keptPayload, record.keptPayload);
    EXPECT_TRUE(read.keptBios);
    // The backup directory is the target volume with /velab@ckup appended.
    EXPECT_EQ(updater::JournalBackupDir(read), "/volume 1;%\nx/velab@ckup");
    // Formatting the parsed record must reproduce the text byte for byte, digest included.
    EXPECT_EQ(updater::FormatJournal(read), text);
}

// A journal the previous updater wrote (version 1, without the keys of what is kept aside) is read:
// the next start after an interrupted update may be of this updater.
TEST(RunJournal, AJournalOfVersion1ReadsAsKeepingNothing) {
    // The header is rewritten to version 1 (the 10 bytes "journal 2\n"), the two version-2 keys
    // are erased and the body is resealed, so only the missing keys differ from a current journal.
    std::string body = updater::FormatJournal(SampleRecord());
    body = body.substr(0, body.rfind("digest="));
    body.replace(body.find("journal 2\n"), 10, "journal 1\n");
    for (const char *line :
         {"kept_payload=VelaUpgrade.tar VelaUpgradePackages checksum.vela\n", "kept_bios=yes\n"}) {
        const size_t at = body.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        body.erase(at, strlen(line));
    }
    updater::JournalRecord read;
    std::string problem;
    ASSERT_TRUE(updater::ParseJournal(updater::SealJournal(body), &read, &problem)) << problem;
    EXPECT_EQ(read.phase, updater::JournalPhase::kBios);
    EXPECT_EQ(read.payloadSources, SampleRecord().payloadSources);
    EXPECT_EQ(read.keptPayload, "");
    EXPECT_FALSE(read.keptBios);
}

// Resealed cases keep the digest valid so a later rule fails. Cases built by substr, concatenation
// or a plain string stay unsealed, to reach the digest, completeness, trailing-line and length
// checks.
TEST(RunJournal, TextsThatAreNotAWholeJournalAreRefusedWithTheirProblem) {
    const std::string good = updater::FormatJournal(SampleRecord());
    struct Case {
        const char *name;
        std::string text;
        const char *problem;
    } const cases[] = {
        {"empty", "", "it does not begin with \"vela-updater-journal \""},
        {"another version", Resealed(good, "journal 2\n", "journal 3\n"),
         "its version \"3\" is not 1 to 2"},
        {"a key of version 2 in version 1", Resealed(good, "journal 2\n", "journal 1\n"),
         "the key kept_payload is not of version 1"},
        {"a kept name a placement does not leave",
         Resealed(good, "kept_payload=VelaUpgrade.tar", "kept_payload=../VelaUpgrade.tar"),
         "the kept payload names other than what a placement leaves"},
        {"a kept name twice",
         Resealed(good, "kept_payload=VelaUpgrade.tar", "kept_payload=checksum.vela"),
         "the kept payload names other than what a placement leaves"},
        {"kept_bios neither yes nor no", Resealed(good, "kept_bios=yes", "kept_bios=1"),
         "kept_bios is neither yes nor no"},
        {"a value changed", good.substr(0, 60) + "X" + good.substr(61),
         "its digest does not match its content"},
        {"no digest", good.substr(0, good.rfind("digest=")), "it has no digest"},
        {"cut within a line", good.substr(0, good.size() - 5), "its last line is not complete"},
        {"a line after the digest", good + "phase=bios\n", "lines follow its digest"},
        {"a line that is no key=value", Resealed(good, "phase=bios\n", "phase=bios\nbios\n"),
         "a line is not key=value"},
        {"an unknown key", Resealed(good, "phase=", "stage="), "unknown key \"stage\""},
        {"a key missing", Resealed(good, "small_update=no\n", ""),
         "the key small_update is missing"},
        {"a key repeated",
         Resealed(good, "small_update=no\n", "small_update=no\nsmall_update=no\n"),
         "the key small_update is repeated or its value is malformed"},
        {"an unknown phase", Resealed(good, "phase=bios", "phase=done"), "unknown phase \"done\""},
        {"a relative target volume", Resealed(good, "target_volume=/", "target_volume="),
         "the target volume is not an absolute path"},
        {"a backup elsewhere", Resealed(good, "backup=/volume", "backup=/tmp"),
         "the backup is not the target volume's velab@ckup directory"},
        {"a row that is no boot file", Resealed(good, "backup_rows=zImage", "backup_rows=../x"),
         "the backed-up rows are not rows of the boot-file set"},
        {"a copy of a row not replaced",
         Resealed(good, "backup_files=zImage", "backup_files=VERSION"),
         "a backed-up file is not among the rows the update replaces"},
        {"a malformed escape", Resealed(good, "%25", "%2"),
         "the key target_volume is repeated or its value is malformed"},
        {"another archive", Resealed(good, "placed_archive=", "placed_archive=../../etc/passwd"),
         "the placed archive is neither VelaUpgrade.tar nor VelaUpgrade.tar.gz"},
        {"a payload source the placement does not move",
         Resealed(good, "payload_sources=hda1.tgz", "payload_sources=../hda1.tgz"),
         "the payload sources are not names the placement moves"},
        {"payload sources with a relative update directory",
         Resealed(good, "update_directory=/", "update_directory="),
         "the update directory is not an absolute path"},
        {"too long", std::string(updater::kJournalMaxBytes + 1, 'x'),
         "it is longer than 16384 bytes"},
    };
    // In "a value changed", byte 60 falls in the escaped target volume and turns %25 into %2X
    // without resealing. The expected problem is the digest one, so the digest is checked before
    // values are decoded. Likewise, the over-long text of 'x' is refused for its length rather
    // than its missing header, so size comes first.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        updater::JournalRecord read;
        std::string problem;
        EXPECT_FALSE(updater::ParseJournal(c.text, &read, &problem));
        EXPECT_EQ(problem, c.problem);
    }
}

}  // namespace
