// The journal of an update in flight: its text (versioned key=value lines closed by a digest of
// everything before it), the strict reader that trusts only a whole journal of root's, and the
// run's owner that writes it atomically at each boundary and removes it when the run is finished.
#include "updater/run/run_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "updater/boot/boot_patch.h"
#include "updater/common/payload_names.h"
#include "vlib_file.h"
#include "vlib_file_replace.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace updater {
namespace {

constexpr char kUnit[] = "updater";

// The journal's name in its directory (kJournalFile).
constexpr char kJournalName[] = "journal";

// The first line: the format's name and version.
constexpr char kHeaderName[] = "vela-updater-journal";
// The last line is "digest=" followed by kDigestBytes bytes in hex: 16 bytes give 32 hex
// characters.
constexpr char kDigestKey[] = "digest";
constexpr size_t kDigestBytes = 16;
// Written as the backup value when the record has no backup; the reader takes any other value for
// a backup and requires it to be the target volume's backup directory.
constexpr char kNoBackup[] = "none";

// Each phase paired with its journal name: PhaseOf reads a name back through this table and
// JournalPhaseName writes one, so a phase missing here would be written as "unknown" and rejected
// on reading.
constexpr struct {
    JournalPhase phase;
    const char *name;
} kPhaseNames[] = {
    {JournalPhase::kBootFiles, "boot-files"},         {JournalPhase::kBios, "bios"},
    {JournalPhase::kBootMedia, "boot-media"},         {JournalPhase::kPayload, "payload"},
    {JournalPhase::kPayloadPlaced, "payload-placed"},
};

// The keys of a journal, in the order they are written (the digest follows them).
constexpr const char *kKeys[] = {
    "phase",           "target_volume",  "backup",           "backup_rows",  "backup_files",
    "backup_release",  "update_release", "update_directory", "small_update", "placed_archive",
    "payload_sources", "kept_payload",   "kept_bios",        "started"};

// The keys a journal of version 1 lacks: what it did not keep aside, it did not record.
constexpr const char *kKeysSinceVersion2[] = {"kept_payload", "kept_bios"};

// The versions read: this one, and version 1, which the previous updater wrote and the next start
// of this one may find.
constexpr int kOldestJournalVersion = 1;

// True for the keys only a journal of version 2 or later carries; ParseJournal uses it to require
// them from version 2 on and to forbid them in version 1.
bool NewInVersion2(const std::string &key) {
    return std::find_if(std::begin(kKeysSinceVersion2), std::end(kKeysSinceVersion2),
                        [&key](const char *added) { return key == added; }) !=
           std::end(kKeysSinceVersion2);
}

// A 16-byte libsodium generic hash of the text, as lowercase hex, two characters per byte with the
// high nibble first; empty when libsodium cannot be initialised.
std::string HexDigest(std::string_view text) {
    if (sodium_init() < 0) {
        return "";
    }
    unsigned char digest[kDigestBytes];
    crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char *>(text.data()),
                       text.size(), nullptr, 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

// A value on one line: '%', control characters and DEL as "%XX".
std::string EscapeValue(const std::string &value) {
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: "a%b" becomes "a%25b" and a newline becomes "%0A", so no value can end its line
        // early or be mistaken for an escape.
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            char code[4];
            snprintf(code, sizeof(code), "%%%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Only uppercase hex digits are accepted, matching the %02X that EscapeValue writes; a lowercase
// escape such as "%0a" fails the read.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value EscapeValue wrote; false for a malformed escape or a raw control character.
bool UnescapeValue(std::string_view text, std::string *value) {
    value->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A raw control character means the value was not written by EscapeValue.
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        if (text[i] != '%') {
            *value += text[i];
            continue;
        }
        // Two characters must follow '%': in "ab%4" the '%' is at index 2, and 2 + 2 is not below
        // the length 4, so the value is rejected.
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        *value += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool PhaseOf(const std::string &name, JournalPhase *phase) {
    for (const auto &entry : kPhaseNames) {
        if (name == entry.name) {
            *phase = entry.phase;
            return true;
        }
    }
    return false;
}

bool Fail(std::string *problem, const std::string &what) {
    *problem = what;
    return false;
}

// A path the journal names: absolute, without "." or ".." components.
bool PlainAbsolutePath(const std::string &path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    // Walks the path one component at a time, from each '/' to the next: "/volume1/x" yields
    // "volume1" then "x", while "/a/../b" stops at "..". Empty components, as in "//", pass.
    for (size_t at = 0; at < path.size();) {
        const size_t end = std::min(path.find('/', at + 1), path.size());
        const std::string part = path.substr(at + 1, end - at - 1);
        if (part == "." || part == "..") {
            return false;
        }
        at = end;
    }
    return true;
}

// The record from its key=value pairs; false with *problem for a missing or bad value.
bool RecordOf(const std::map<std::string, std::string> &values, JournalRecord *record,
              std::string *problem) {
    // values.at throws on a missing key, so get is used only for keys ParseJournal has required in
    // every version; the version-2 keys go through optional below.
    const auto get = [&values](const char *key) { return values.at(key); };
    if (!PhaseOf(get("phase"), &record->phase)) {
        return Fail(problem, "unknown phase \"" + get("phase") + "\"");
    }
    record->targetVolume = get("target_volume");
    if (!PlainAbsolutePath(record->targetVolume)) {
        return Fail(problem, "the target volume is not an absolute path");
    }
    const std::string backup = get("backup");
    // Any value other than "none" means a backup; it is checked after target_volume is read
    // because the expected directory is derived from it.
    record->hasBackup = backup != kNoBackup;
    if (record->hasBackup && backup != JournalBackupDir(*record)) {
        return Fail(problem, "the backup is not the target volume's " +
                                 std::string(kBootBackupDirName) + " directory");
    }
    record->backupRows = get("backup_rows");
    record->backupFiles = get("backup_files");
    BootFileTable rows;
    BootFileTable files;
    // Both lists must parse as boot-file rows, and a backup is recorded exactly when backup_rows
    // is non-empty.
    if (!boot::BootFileTableOf(record->backupRows, &rows) ||
        !boot::BootFileTableOf(record->backupFiles, &files) ||
        (record->hasBackup != !record->backupRows.empty())) {
        return Fail(problem, "the backed-up rows are not rows of the boot-file set");
    }
    // Each file marked as backed up must sit in a row the update replaces; a replaced row without
    // a backed-up file is allowed.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (files[i].inPatch == 1 && rows[i].inPatch != 1) {
            return Fail(problem, "a backed-up file is not among the rows the update replaces");
        }
    }
    record->backupRelease = get("backup_release");
    record->updateRelease = get("update_release");
    record->updateDir = get("update_directory");
    const std::string small = get("small_update");
    if (small != "yes" && small != "no") {
        return Fail(problem, "small_update is neither yes nor no");
    }
    record->smallUpdate = small == "yes";
    record->placedArchive = get("placed_archive");
    if (!record->placedArchive.empty() && record->placedArchive != kPlacedArchive &&
        record->placedArchive != kMovedArchive) {
        return Fail(problem,
                    "the placed archive is neither VelaUpgrade.tar nor VelaUpgrade.tar.gz");
    }
    record->payloadSources = get("payload_sources");
    // Splits the space-separated names and checks each: "a b" is read as "a" then "b"; an empty
    // list skips the loop, and a doubled space hands an empty name to IsPayloadSource.
    for (size_t at = 0; at < record->payloadSources.size();) {
        const size_t end =
            std::min(record->payloadSources.find(' ', at), record->payloadSources.size());
        if (!IsPayloadSource(std::string_view(record->payloadSources).substr(at, end - at))) {
            return Fail(problem, "the payload sources are not names the placement moves");
        }
        at = end + 1;
    }
    // The update directory need only be absolute when sources were recorded, since a rollback
    // moves those sources back into it.
    if (!record->payloadSources.empty() && !PlainAbsolutePath(record->updateDir)) {
        return Fail(problem, "the update directory is not an absolute path");
    }
    // Version-2 keys absent from a version-1 journal read as empty, so such a journal has no kept
    // payload and kept_bios is false.
    const auto optional = [&values](const char *key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    record->keptPayload = optional("kept_payload");
    if (!AreKeptPayloadNames(record->keptPayload)) {
        return Fail(problem, "the kept payload names other than what a placement leaves");
    }
    const std::string keptBios = optional("kept_bios");
    // Empty is allowed for version 1; FormatJournal itself always writes yes or no.
    if (!keptBios.empty() && keptBios != "yes" && keptBios != "no") {
        return Fail(problem, "kept_bios is neither yes nor no");
    }
    record->keptBios = keptBios == "yes";
    if ((record->keptBios || !record->keptPayload.empty()) &&
        !PlainAbsolutePath(record->targetVolume)) {
        return Fail(problem, "the target volume is not an absolute path");
    }
    record->started = get("started");
    return true;
}

std::string LocalTimeNow() {
    const time_t now = time(nullptr);
    struct tm local {};
    char stamp[64] = {};
    if (localtime_r(&now, &local) != nullptr) {
        strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    }
    return stamp;
}

// Removes what killed writes left beside the journal ("journal.XXXXXX"): the directory is ours.
void RemoveLeftovers() {
    vela::UniqueDir dir(opendir(kJournalDir));
    if (!dir) {
        return;
    }
    const std::string prefix = std::string(kJournalName) + ".";
    while (const dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Matches only "journal." plus exactly six characters, 14 in all, the shape of a temporary
        // name; the journal itself and other names are kept, and unlink failures are ignored.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            unlinkat(dirfd(dir.get()), name.c_str(), 0);
        }
    }
}

// The journal's directory, made (mode 0700, its name synced) when missing; false (logged) when it
// is missing and cannot be made, or is not a directory of root's that only root may change.
bool ReadyJournalDir() {
    // A directory made here has its name synced in the parent so it survives a power cut; one
    // already there falls through to the checks.
    if (mkdir(kJournalDir, 0700) == 0) {
        if (vela::kv::SyncDirectory(vela::kv::DirectoryOf(kJournalDir)) != 0) {
            VLOG(LOG_ERR, "fail to sync %s [%m]", vela::kv::DirectoryOf(kJournalDir).c_str());
            return false;
        }
    } else if (errno != EEXIST) {
        VLOG(LOG_ERR, "fail to create %s [%m]", kJournalDir);
        return false;
    }
    struct stat st {};
    // lstat is used, so a symlink at the name fails S_ISDIR; the owner must be the effective user
    // and neither group nor others may write it.
    if (lstat(kJournalDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        VLOG(LOG_ERR, "%s is not a directory that only this user may change", kJournalDir);
        return false;
    }
    return true;
}

}  // namespace

// Returns "unknown" for a phase not in kPhaseNames; PhaseOf rejects that word, so such a journal
// would read back as damaged.
const char *JournalPhaseName(JournalPhase phase) {
    for (const auto &entry : kPhaseNames) {
        if (entry.phase == phase) {
            return entry.name;
        }
    }
    return "unknown";
}

std::string JournalBackupDir(const JournalRecord &record) {
    return record.targetVolume + "/" + kBootBackupDirName;
}

std::string FormatJournal(const JournalRecord &record) {
    // The values are in the order of kKeys, which the loop below pairs with them by index, so a
    // key added to one must be added at the same place in the other.
    const std::string values[] = {
        JournalPhaseName(record.phase),
        record.targetVolume,
        record.hasBackup ? JournalBackupDir(record) : kNoBackup,
        record.backupRows,
        record.backupFiles,
        record.backupRelease,
        record.updateRelease,
        record.updateDir,
        record.smallUpdate ? "yes" : "no",
        record.placedArchive,
        record.payloadSources,
        record.keptPayload,
        record.keptBios ? "yes" : "no",
        record.started,
    };
    std::string text = std::string(kHeaderName) + " " + std::to_string(kJournalVersion) + "\n";
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        text += std::string(kKeys[i]) + "=" + EscapeValue(values[i]) + "\n";
    }
    return SealJournal(text);
}

// The digest covers every byte before it, header included, and is appended as the final "digest="
// line, ending in a newline.
std::string SealJournal(std::string_view body) {
    return std::string(body) + kDigestKey + "=" + HexDigest(body) + "\n";
}

bool ParseJournal(std::string_view text, JournalRecord *record, std::string *problem) {
    if (text.size() > kJournalMaxBytes) {
        return Fail(problem, "it is longer than " + std::to_string(kJournalMaxBytes) + " bytes");
    }
    const std::string header = std::string(kHeaderName) + " ";
    if (text.substr(0, header.size()) != header) {
        return Fail(problem, "it does not begin with \"" + header + "\"");
    }
    const size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos) {
        return Fail(problem, "it ends within its first line");
    }
    const std::string_view version = text.substr(header.size(), headerEnd - header.size());
    int versionRead = 0;
    // Only an exact decimal match counts: a version text such as "02" or "1 " matches no known
    // number and leaves versionRead at 0.
    for (int known = kOldestJournalVersion; known <= kJournalVersion; ++known) {
        if (version == std::to_string(known)) {
            versionRead = known;
        }
    }
    if (versionRead == 0) {
        return Fail(problem, "its version \"" + std::string(version.substr(0, 16)) + "\" is not " +
                                 std::to_string(kOldestJournalVersion) + " to " +
                                 std::to_string(kJournalVersion));
    }
    // The digest first: nothing of a text that does not read back whole is looked at.
    if (text.back() != '\n') {
        return Fail(problem, "its last line is not complete");
    }
    const std::string digestPrefix = std::string(kDigestKey) + "=";
    // rfind starts two bytes from the end, skipping the final newline, so it finds the newline
    // ending the previous line, and one past that is where the last line starts. For a text that
    // is only the header line, npos + 1 wraps to 0 and "it has no digest" follows.
    const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    if (text.substr(lastLine, digestPrefix.size()) != digestPrefix) {
        // A "digest=" line that is not the last means lines follow the seal; that case is named
        // apart from a journal with no digest at all.
        return Fail(problem, text.find("\n" + digestPrefix) != std::string_view::npos
                                 ? "lines follow its digest"
                                 : "it has no digest");
    }
    const std::string_view body = text.substr(0, lastLine);
    // The stored hex is everything after "digest=" up to the final newline, compared with the hash
    // of the body, so any changed byte before it fails.
    if (text.substr(lastLine + digestPrefix.size(),
                    text.size() - 1 - lastLine - digestPrefix.size()) != HexDigest(body)) {
        return Fail(problem, "its digest does not match its content");
    }
    std::map<std::string, std::string> values;
    // Every body line ends in a newline, since the body stops just after one, so find never runs
    // off the end; the header line is skipped.
    for (size_t at = headerEnd + 1; at < body.size();) {
        const size_t end = body.find('\n', at);
        const std::string_view line = body.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return Fail(problem, "a line is not key=value");
        }
        const std::string key(line.substr(0, equals));
        if (std::find_if(std::begin(kKeys), std::end(kKeys),
                         [&key](const char *known) { return key == known; }) == std::end(kKeys)) {
            return Fail(problem, "unknown key \"" + key.substr(0, 32) + "\"");
        }
        std::string value;
        // A repeated key is rejected rather than letting the later value win.
        if (values.count(key) != 0 || !UnescapeValue(line.substr(equals + 1), &value)) {
            return Fail(problem, "the key " + key + " is repeated or its value is malformed");
        }
        values[key] = value;
        at = end + 1;
    }
    // Version 1 must lack the version-2 keys and later versions must have every key, so RecordOf
    // can read the required keys with at.
    for (const char *known : kKeys) {
        const bool expected = versionRead >= 2 || !NewInVersion2(known);
        if (expected != (values.count(known) != 0)) {
            return Fail(problem, std::string("the key ") + known +
                                     (expected ? " is missing" : " is not of version 1"));
        }
    }
    return RecordOf(values, record, problem);
}

JournalState ReadJournal(JournalRecord *record, std::string *problem) {
    // O_NOFOLLOW makes a symlink at the name fail to open, and O_NONBLOCK keeps a FIFO from
    // blocking the open; a missing file is the only kNone, and every other failure is kDamaged.
    vela::UniqueFd fd(open(kJournalFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return JournalState::kNone;
        }
        *problem = std::string("it cannot be opened: ") + strerror(errno);
        return JournalState::kDamaged;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = "it is not a regular file";
        return JournalState::kDamaged;
    }
    // The file must be owned by the effective user and not be writable by group or others;
    // otherwise its content is not read at all.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *problem = "it is not this user's own, or others may write it";
        return JournalState::kDamaged;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // The loop stops once the text passes the limit, so at most one buffer beyond it is read, and
    // ParseJournal then rejects the length.
    while (text.size() <= kJournalMaxBytes && (n = read(fd.get(), buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    if (n < 0) {
        *problem = std::string("it cannot be read: ") + strerror(errno);
        return JournalState::kDamaged;
    }
    return ParseJournal(text, record, problem) ? JournalState::kOpen : JournalState::kDamaged;
}

bool RunJournal::Write() {
    vela::kv::Replacement replacement;
    // The text goes through a replacement begun at the journal's name with mode 0600; a short
    // write or a failed commit returns false.
    if (replacement.Begin(kJournalFile, 0600) != 0) {
        VLOG_ERRWORD(LOG_ERR, "fail to write %s [%m]", kJournalFile);
        return false;
    }
    const std::string text = FormatJournal(record_);
    if (fwrite(text.data(), 1, text.size(), replacement.stream()) != text.size() ||
        replacement.Commit() != 0) {
        VLOG_ERRWORD(LOG_ERR, "fail to write %s [%m]", kJournalFile);
        return false;
    }
    return true;
}

bool RunJournal::Begin(const JournalRecord &record) {
    if (!ReadyJournalDir()) {
        return false;
    }
    RemoveLeftovers();
    record_ = record;
    record_.started = LocalTimeNow();
    if (!Write()) {
        return false;
    }
    // Set only after the write succeeded: while it is false, Advance, AdvanceToPayload and Close
    // return true without touching the disk.
    open_ = true;
    VLOG(LOG_ERR, "update in flight recorded in %s (backup %s)", kJournalFile,
         record_.hasBackup ? JournalBackupDir(record_).c_str() : "none");
    return true;
}

bool RunJournal::Advance(JournalPhase phase, const std::string &placedArchive) {
    if (!open_) {
        return true;
    }
    // The previous record is put back when the write fails, so the in-memory record stays the one
    // last written.
    const JournalRecord before = record_;
    record_.phase = phase;
    record_.placedArchive = placedArchive;
    if (!Write()) {
        record_ = before;
        return false;
    }
    return true;
}

bool RunJournal::AdvanceToPayload(const std::string &payloadSources,
                                  const std::string &keptPayload) {
    if (!open_) {
        return true;
    }
    const JournalRecord before = record_;
    // Sources and kept names are set before Advance writes, so they reach disk in the same write
    // as the payload phase; a failure undoes both layers of change.
    record_.payloadSources = payloadSources;
    record_.keptPayload = keptPayload;
    if (!Advance(JournalPhase::kPayload)) {
        record_ = before;
        return false;
    }
    return true;
}

bool RunJournal::Close() {
    if (!open_) {
        return true;
    }
    // open_ is cleared only after the removal succeeded, so a failed Close leaves the journal
    // marked open and can be tried again.
    if (!RemoveJournal()) {
        return false;
    }
    open_ = false;
    return true;
}

std::string ReleaseOf(const std::string &versionFile) {
    char major[16] = {};
    char minor[16] = {};
    char build[16] = {};
    // All three keys must be read: major 7, minor 1 and build 42 give "7.1-42", and any missing
    // key gives "unknown".
    if (VLIBCFileGetKeyValue(versionFile.c_str(), "majorversion", major, sizeof(major), 0) < 1 ||
        VLIBCFileGetKeyValue(versionFile.c_str(), "minorversion", minor, sizeof(minor), 0) < 1 ||
        VLIBCFileGetKeyValue(versionFile.c_str(), "buildnumber", build, sizeof(build), 0) < 1) {
        return "unknown";
    }
    return std::string(major) + "." + minor + "-" + build;
}

bool RemoveJournal() {
    RemoveLeftovers();
    // A journal already gone counts as removed; the directory is synced afterwards so that the
    // removal is on stable storage before the caller deletes the backup.
    if (unlink(kJournalFile) != 0 && errno != ENOENT) {
        VLOG(LOG_ERR, "fail to remove %s [%m]", kJournalFile);
        return false;
    }
    if (vela::kv::SyncDirectory(kJournalDir) != 0) {
        VLOG(LOG_ERR, "fail to sync %s [%m]", kJournalDir);
        return false;
    }
    return true;
}

}  // namespace updater
