// The journal of an update in flight: before its first change, an update records durably where its
// backup is, which release the backup holds and the target volume; it records each later boundary
// a repair needs to decide; a finished run closes it (removes it). The next start finds it in a
// directory of its own on the root file system, whatever target volume that start names, and
// repairs what it shows (updater/repair.h). The text is versioned and carries a digest of itself:
// a journal that does not read back whole is damaged, reported and never acted on.
#pragma once

#include <string>
#include <string_view>

#include "updater/common/fixed_paths.h"

namespace updater {

// The journal's directory and file. Written only through an atomic replacement (a file beside it,
// synced, renamed over it, the directory synced) and removed with the removal synced.
// The format written; version 1 (without kept_payload and kept_bios) is read too.
inline constexpr int kJournalVersion = 2;
// A journal longer than this is damaged.
inline constexpr size_t kJournalMaxBytes = 16 * 1024;

// The boundaries an update crosses, in order.
enum class JournalPhase {
    kBootFiles,      // the boot files are being replaced (their backup is complete and synced)
    kBios,           // the BIOS step began: an image may be staged on the boot partition
    kBootMedia,      // the boot media are written and verified (factory partition, BIOS done)
    kPayload,        // the root archive and its companions are being placed on the target volume
    kPayloadPlaced,  // the archive is placed with its checksum line, both synced
};

// The journal's word for `phase` ("boot-files", ...).
const char *JournalPhaseName(JournalPhase phase);

// What the journal records.
struct JournalRecord {
    JournalPhase phase = JournalPhase::kBootFiles;
    std::string targetVolume;    // receives the payload and holds the backup
    bool hasBackup = false;      // false: the boot media were not touched (noflashupdate)
    std::string backupRows;      // the boot-file rows the update replaces, by name, blank-separated
    std::string backupFiles;     // those of them with a copy in the backup (the others were absent
                                 // from the boot partition: the restore removes them)
    std::string backupRelease;   // the release running when the backup was made ("6.2-25556")
    std::string updateRelease;   // the release being installed
    std::string updateDir;       // the update directory
    bool smallUpdate = false;    // -r: the boot files were not verified, no payload is placed
    std::string placedArchive;   // from kPayloadPlaced: the archive's name on the target volume,
                                 // empty when the update carried none
    std::string payloadSources;  // from kPayload: the names of the update directory that the
                                 // placement may move onto the target volume (PayloadSources),
                                 // present when it began, blank-separated
    std::string keptPayload;     // from kPayload: what an earlier update had placed on the
                                 // target volume (awaiting its boot), kept aside in
                                 // KeptPayloadDir until the run is finished: the placed names
                                 // and "checksum.vela" (a copy), blank-separated
    bool keptBios = false;       // the BIOS image an earlier update had staged was kept in the
                                 // backup directory before the boot files were replaced
    std::string started;         // local time of the first change, "%Y/%m/%d %H:%M:%S"
};

// The backup directory of `record`: "<target volume>/velab@ckup".
std::string JournalBackupDir(const JournalRecord &record);

// The journal's text for `record`, its digest line last.
std::string FormatJournal(const JournalRecord &record);

// `body` followed by the digest line that seals it (the last line of every journal written).
std::string SealJournal(std::string_view body);

// Reads a journal's text: true with *record filled when it is a whole journal of this version;
// otherwise false with *problem saying what is wrong (an unknown version, a missing or unknown
// key, a bad value, a digest that does not match).
bool ParseJournal(std::string_view text, JournalRecord *record, std::string *problem);

enum class JournalState {
    kNone,     // no update in flight
    kOpen,     // an update in flight, its record read
    kDamaged,  // something stands at the journal's name that is not a whole journal of ours
};

// Reads kJournalFile (never through a link; a file that is not a regular file of root's, writable
// by root alone, is damaged). *problem says what is wrong with a damaged one.
JournalState ReadJournal(JournalRecord *record, std::string *problem);

// The journal of an update run (one for each run, kept in its run context).
class RunJournal {
  public:
    // Records durably that the run is about to make its first change: the directory is made when
    // missing, leftovers of earlier writes are removed, `record` is written. False (logged) when
    // it cannot be: the run must not change anything then.
    bool Begin(const JournalRecord &record);
    // Records boundary `phase` (and, with kPayloadPlaced, the archive `placedArchive`). False
    // (logged) when it cannot be recorded; nothing and true when the journal is not open.
    bool Advance(JournalPhase phase, const std::string &placedArchive = "");
    // Records boundary kPayload with the names of the update directory the placement may move
    // (`payloadSources`) and what is kept aside of an earlier update's payload (`keptPayload`),
    // as Advance.
    bool AdvanceToPayload(const std::string &payloadSources, const std::string &keptPayload);
    // Closes the journal: removed, and the removal synced. False (logged) when that fails; the
    // journal then stays for the next start.
    bool Close();

    bool open() const { return open_; }
    const JournalRecord &record() const { return record_; }

  private:
    bool Write();

    JournalRecord record_;
    bool open_ = false;
};

// The release recorded in the version file `versionFile`: "<major>.<minor>-<build>", or "unknown".
std::string ReleaseOf(const std::string &versionFile);

// Removes the journal file, and what killed writes left beside it, and syncs its directory (the
// repair's close, and the run's).
bool RemoveJournal();

}  // namespace updater
