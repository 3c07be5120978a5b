// updater-status: shows the state of an update from what the updater leaves: the progress file,
// the step file, the message file and the end of the update log, the run lock and the journal.
// Prints the stage in words, the percentage and, for a failure, the status with its meaning; an
// update runs only while a process holds the run lock, so one that the files show running without
// it, or that the journal keeps in flight, stopped without finishing and is reported so, with what
// repairs it. --json for programs; --follow draws one live line until the update ends, however it
// ends. It only reads: it never locks the progress file (a reader's lock would make the updater
// skip a progress line) and never takes the run lock, not even for an instant. The status files lie
// at fixed names that anyone may plant something at: each is opened without following a link and
// without waiting for a FIFO's writer, read only when it is a regular file, and only so far.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/run/run_journal.h"
#include "updater/run_lock.h"
#include "updater/status/status_report.h"
#include "updater/status/update_outcome.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr int kExitUsage = 2;
// The exit statuses of --follow beside the update's own (0 to 62, 255): how an update ended that
// left no outcome, and the cases without an update.
constexpr int kExitInterrupted = 70;     // stopped without finishing, kept in flight by its journal
constexpr int kExitJournalDamaged = 71;  // stopped without finishing, its journal damaged
constexpr int kExitStopped = 72;         // stopped without finishing, nothing left in flight
constexpr int kExitNoUpdate = 73;        // no update runs, and none has reported
constexpr int kExitCannotTell = 74;      // whether an update runs cannot be told
constexpr int kRejectedStatus = 255;
constexpr int kBadCommandLineValue = -21;
constexpr size_t kLogLinesShown = 3;
constexpr int kBarWidth = 30;
constexpr auto kFollowPeriod = std::chrono::milliseconds(200);
// How long --follow, started while no update runs, waits for one to start: an update started in
// the background just before it takes the run lock within this.
constexpr auto kStartWait = std::chrono::seconds(3);
constexpr char kRecoverCommand[] = "updater --recover";
// How much of each file is read: the progress and step files hold one short line, the message
// file a few; of the update log, which grows across updates, only its end is read.
constexpr size_t kLineFileLimit = 4096;
constexpr size_t kMessageFileLimit = 64 * 1024;
constexpr size_t kLogTailLimit = 64 * 1024;
constexpr size_t kMessageSize = 512;

enum class State {
    kIdle,
    kRunning,
    kCompleted,
    kFailed,
    kRejected,
    kInterrupted,  // stopped without finishing; its journal keeps it in flight (or may: see
                   // Journal)
    kStopped,      // stopped without finishing; nothing of it is left in flight
};

// Whether a process holds the run lock.
enum class Lock { kFree, kHeld, kUnknown };

// What this process can tell of the journal.
enum class Journal {
    kNone,
    kOpen,        // an update in flight, its record read
    kDamaged,     // something at its name that is not a whole journal
    kUnreadable,  // this user cannot read it, or cannot look whether it is there
};

// Everything the files, the run lock and the journal tell about the update.
struct UpdateState {
    State state = State::kIdle;
    State reported = State::kIdle;  // what the status files alone tell
    char stage = '\0';
    int value = 0;   // the progress value as written
    int status = 0;  // exit status of a failed update
    std::string step;
    int attempt = 0;
    int attempts = 0;
    std::string message;
    std::vector<std::string> log;
    Lock lock = Lock::kFree;
    pid_t holder = 0;  // the run lock's holder, when held and visible
    std::string lockProblem;
    Journal journal = Journal::kNone;
    updater::JournalRecord record;
    std::string journalProblem;
};

// Which part of a file is read.
enum class Part { kStart, kEnd };

// At most `limit` bytes of the regular file `path`, from its start or up to its end; empty when
// nothing readable is there: no file, a symbolic link (never followed), or anything that is not a
// regular file (a FIFO, which is not waited for; a device; a directory).
std::string ReadStatusFile(const char *path, size_t limit, Part part = Part::kStart) {
    const vela::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    const off_t size = st.st_size;
    off_t at = 0;
    if (part == Part::kEnd && size > static_cast<off_t>(limit)) {
        at = size - static_cast<off_t>(limit);
    }
    std::string text(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n =
            pread(fd.get(), text.data() + got, limit - got, at + static_cast<off_t>(got));
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (at > 0) {
        // The read began inside a line: that line is not shown.
        const size_t newline = text.find('\n');
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    return text;
}

// "<letter>:<value>:" at the start of the progress file; false when there is no such line.
bool ReadProgress(char *stage, int *value) {
    const std::string text = ReadStatusFile(updater::kProgressFile, kLineFileLimit);
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (first != 1 || second == std::string::npos) {
        return false;
    }
    char *end = nullptr;
    const std::string number = text.substr(first + 1, second - first - 1);
    const long parsed = strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0') {
        return false;
    }
    *stage = text[0];
    *value = static_cast<int>(parsed);
    return true;
}

void ReadStep(UpdateState *state) {
    std::istringstream line(ReadStatusFile(updater::kStepFile, kLineFileLimit));
    std::string step;
    int attempt = 0;
    int attempts = 0;
    if (line >> step >> attempt >> attempts) {
        state->step = step;
        state->attempt = attempt;
        state->attempts = attempts;
    }
}

std::vector<std::string> LogTail() {
    std::istringstream text(ReadStatusFile(updater::kUpdateLogFile, kLogTailLimit, Part::kEnd));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
        if (lines.size() > kLogLinesShown) {
            lines.erase(lines.begin());
        }
    }
    return lines;
}

// The value of `extramsg` in the message file, as the key-value readers take it: the first line
// that carries the key decides; empty when there is none, or it does not fit the reader's buffer.
std::string ReadMessage() {
    const std::string text = ReadStatusFile(updater::kMessageFile, kMessageFileLimit);
    std::istringstream lines(text);
    std::string scratch;
    std::string value;
    for (std::string line; std::getline(lines, line);) {
        const std::string_view raw = vela::kv::LineText(line);
        vela::kv::Piece key;
        if (!vela::kv::LineCarriesKey(raw, "extramsg", &key, &scratch)) {
            continue;
        }
        if (!vela::kv::LineValue(raw, key, &value) || value.size() >= kMessageSize) {
            return {};
        }
        return value;
    }
    return {};
}

// Whether the step file names a step that a run ended in: the last update's success, or a
// rejected command line; empty when there is no step file.
bool StepEndsARun(const std::string &step) {
    return step.empty() || step == "done" || step == updater::kCommandLineStep;
}

// Whether the step file was written after the progress file: an update that started after the
// last progress line (the previous update's outcome) and has not written one yet.
bool StepIsNewer() {
    struct stat step {};
    struct stat progress {};
    if (lstat(updater::kStepFile, &step) != 0 || lstat(updater::kProgressFile, &progress) != 0) {
        return false;
    }
    return step.st_mtim.tv_sec != progress.st_mtim.tv_sec
               ? step.st_mtim.tv_sec > progress.st_mtim.tv_sec
               : step.st_mtim.tv_nsec > progress.st_mtim.tv_nsec;
}

// What the status files alone tell.
UpdateState ReadStatusFiles() {
    UpdateState state;
    // The progress before the step: an update writes its step ahead of the progress line, so a
    // step read after the progress is never older than it.
    const bool progress = ReadProgress(&state.stage, &state.value);
    ReadStep(&state);
    state.log = LogTail();
    state.message = ReadMessage();
    const bool ended = progress && (state.value < 0 || state.stage == 'R' || state.stage == 'S');
    if (!progress || (ended && !StepEndsARun(state.step) && StepIsNewer())) {
        // Before the boot media phase an update writes no progress line, only its step.
        state.stage = '\0';
        state.value = 0;
        state.state = StepEndsARun(state.step) ? State::kIdle : State::kRunning;
        return state;
    }
    if (state.value >= 0) {
        state.state =
            state.stage == 'R' || state.stage == 'S' ? State::kCompleted : State::kRunning;
        return state;
    }
    // 'A' with -21 is also what a rejected command line writes, after its step "command-line". An
    // update that fails in stage 'A' has entered its checks at least, and its step file names the
    // step that failed; a step file that names no step of an update is older than this line (its
    // write failed), and only a rejection writes no step of an update.
    if (state.stage == 'A' && state.value == kBadCommandLineValue && StepEndsARun(state.step)) {
        state.state = State::kRejected;
        state.status = kRejectedStatus;
        return state;
    }
    state.state = State::kFailed;
    state.status = -state.value;
    return state;
}

// One look at the run lock; *problem says why it cannot be told.
Lock ProbeRunLock(pid_t *holder, std::string *problem) {
    const int held = updater::RunLockHolder(holder);
    if (held < 0) {
        *problem = strerror(errno);
        return Lock::kUnknown;
    }
    return held == 1 ? Lock::kHeld : Lock::kFree;
}

// What this process can tell of the journal. Only root, whose updater writes it, can read it and
// judge it whole; another user learns at most that something is there.
void ReadJournalView(UpdateState *state) {
    if (geteuid() != 0) {
        struct stat st {};
        const bool there = lstat(updater::kJournalFile, &st) == 0;
        if (there || errno != ENOENT) {
            state->journal = Journal::kUnreadable;
            state->journalProblem =
                there || errno == EACCES ? "only root may read it" : strerror(errno);
        }
        return;
    }
    switch (updater::ReadJournal(&state->record, &state->journalProblem)) {
        case updater::JournalState::kNone:
            state->journal = Journal::kNone;
            break;
        case updater::JournalState::kOpen:
            state->journal = Journal::kOpen;
            break;
        case updater::JournalState::kDamaged:
            state->journal = Journal::kDamaged;
            break;
    }
}

// The state from the files, the run lock and the journal together. An update runs only while a
// process holds the run lock: one that the files show running without it stopped without
// finishing, and so did one whose journal is left with no update running.
void Judge(UpdateState *state) {
    const bool leftInJournal =
        state->journal == Journal::kOpen || state->journal == Journal::kDamaged;
    if (state->lock == Lock::kHeld) {
        if (state->state != State::kRunning) {
            // The holder has reported nothing yet: the files tell of an earlier run.
            state->state = State::kRunning;
            state->stage = '\0';
            state->value = 0;
            state->status = 0;
            state->step.clear();
            state->attempt = 0;
            state->attempts = 0;
        }
        return;
    }
    if (state->state == State::kRunning && state->lock == Lock::kFree) {
        state->state = state->journal == Journal::kNone ? State::kStopped : State::kInterrupted;
    } else if (state->state == State::kIdle && leftInJournal) {
        // Nothing in the status files (as after a restart, which empties /tmp), an update in
        // flight in the journal.
        state->state = State::kInterrupted;
    }
}

// The run lock is looked at before and after the files: an update that ends writes its outcome
// before it lets the lock go, and one that starts takes the lock before it writes anything, so a
// lock free at both looks means that what the files show running has no writer.
UpdateState ReadState() {
    pid_t before = 0;
    pid_t after = 0;
    std::string problem;
    const Lock first = ProbeRunLock(&before, &problem);
    UpdateState state = ReadStatusFiles();
    ReadJournalView(&state);
    const Lock second = ProbeRunLock(&after, &problem);
    state.reported = state.state;
    if (first == Lock::kHeld || second == Lock::kHeld) {
        state.lock = Lock::kHeld;
        state.holder = first == Lock::kHeld ? before : after;
    } else if (first == Lock::kUnknown || second == Lock::kUnknown) {
        state.lock = Lock::kUnknown;
        state.lockProblem = problem;
    }
    Judge(&state);
    return state;
}

// Whether no update runs and one is left in flight: what updater --recover repairs (or, with a
// damaged journal, an operator).
bool LeftInFlight(const UpdateState &state) {
    return state.state == State::kInterrupted ||
           (state.lock != Lock::kHeld &&
            (state.journal == Journal::kOpen || state.journal == Journal::kDamaged));
}

// What to run for the update: the repair, when one is left in flight that it acts on.
std::string Action(const UpdateState &state) {
    return LeftInFlight(state) && state.journal != Journal::kDamaged ? kRecoverCommand : "";
}

const char *StateWord(State state) {
    switch (state) {
        case State::kIdle:
            return "idle";
        case State::kRunning:
            return "running";
        case State::kCompleted:
            return "completed";
        case State::kFailed:
            return "failed";
        case State::kRejected:
            return "rejected";
        case State::kInterrupted:
            return "interrupted";
        case State::kStopped:
            return "stopped";
    }
    return "idle";
}

const char *LockWord(Lock lock) {
    switch (lock) {
        case Lock::kFree:
            return "free";
        case Lock::kHeld:
            return "held";
        case Lock::kUnknown:
            return "unknown";
    }
    return "unknown";
}

const char *JournalWord(Journal journal) {
    switch (journal) {
        case Journal::kNone:
            return "none";
        case Journal::kOpen:
            return "open";
        case Journal::kDamaged:
            return "damaged";
        case Journal::kUnreadable:
            return "unreadable";
    }
    return "none";
}

std::string StepText(const UpdateState &state) {
    if (state.step.empty()) {
        return {};
    }
    const char *words = updater::UpdateStepWords(state.step);
    std::string text = words != nullptr ? words : state.step;
    if (state.attempts > 0) {
        text +=
            ", attempt " + std::to_string(state.attempt) + " of " + std::to_string(state.attempts);
    }
    return text;
}

std::string StageText(const UpdateState &state) {
    const char *words = updater::StageWords(state.stage);
    return std::string(words != nullptr ? words : "unknown stage") + " (" + state.stage + ")";
}

// Where an update that stopped without finishing was, as far as the files tell:
// "boot media (P), 60%, installing the boot files, attempt 1 of 5"; empty when they tell nothing.
std::string WhereText(const UpdateState &state) {
    std::string where;
    if (state.stage != '\0') {
        where = StageText(state) + ", " + std::to_string(state.value) + "%";
    }
    const std::string step = StepText(state);
    if (!step.empty()) {
        where += (where.empty() ? "" : ", ") + step;
    }
    return where;
}

// One line for the state: what a person needs at a glance.
std::string Headline(const UpdateState &state) {
    switch (state.state) {
        case State::kIdle:
            return "no update is running and none has reported";
        case State::kRunning: {
            if (state.stage == '\0' && state.step.empty()) {
                // The holder of the run lock has written nothing yet.
                const std::string holder =
                    state.holder > 0 ? "process " + std::to_string(state.holder) : "a process";
                return "running: " + holder +
                       " holds the run lock (an update, a -b, -f or --recover run) and has "
                       "reported nothing yet";
            }
            return "running: " + WhereText(state);
        }
        case State::kCompleted:
            return "completed: the update is installed; the new root file system is installed at "
                   "the next boot";
        case State::kFailed:
            return "failed (" + std::to_string(state.status) +
                   "): " + updater::ExitStatusMeaning(state.status);
        case State::kRejected:
            return std::string("rejected (255): ") + updater::ExitStatusMeaning(kRejectedStatus);
        case State::kInterrupted:
            if (state.journal == Journal::kUnreadable) {
                return std::string(
                           "interrupted: the update stopped without finishing (killed, or "
                           "the power was cut); whether it left anything in flight only "
                           "root can tell: ") +
                       kRecoverCommand + " repairs what it left";
            }
            if (state.journal == Journal::kDamaged) {
                return "interrupted: an update stopped without finishing, and its journal is "
                       "damaged (" +
                       state.journalProblem +
                       "): updater --recover does not act on it; see INTERRUPTED UPDATES in "
                       "updater(8)";
            }
            return std::string(
                       "interrupted: the update stopped without finishing (killed, or the "
                       "power was cut): ") +
                   kRecoverCommand + " repairs it";
        case State::kStopped:
            return "stopped: the update stopped without finishing (killed, or the power was cut) "
                   "and left nothing in flight: it had changed nothing, or it was repaired since";
    }
    return {};
}

// The journal's line; empty without a journal.
std::string JournalText(const UpdateState &state) {
    const std::string path = updater::kJournalFile;
    switch (state.journal) {
        case Journal::kNone:
            return {};
        case Journal::kOpen: {
            const updater::JournalRecord &record = state.record;
            std::string text = path + " keeps the update to " + record.updateRelease +
                               " in flight (phase " + updater::JournalPhaseName(record.phase) +
                               (record.started.empty() ? "" : ", since " + record.started) + ")";
            if (state.lock != Lock::kHeld) {
                text += std::string(": ") + kRecoverCommand + " repairs it";
            }
            return text;
        }
        case Journal::kDamaged:
            return path + " is damaged (" + state.journalProblem +
                   "): updater --recover does not act on it; put the boot partition right (its "
                   "files and checksum.vela from a known release), then remove the journal";
        case Journal::kUnreadable:
            return path + " cannot be read by this user (" + state.journalProblem +
                   "): run updater-status as root to see whether an update is left in flight";
    }
    return {};
}

void PrintText(const UpdateState &state) {
    printf("state:    %s\n", Headline(state).c_str());
    if (state.stage != '\0') {
        printf("stage:    %s\n", StageText(state).c_str());
        // A completed update's line holds 0, which is not how far it got.
        const std::string progress = state.state == State::kCompleted ? "100%"
                                     : state.value >= 0 ? std::to_string(state.value) + "%"
                                                        : "failed";
        printf("progress: %s\n", progress.c_str());
    }
    if (state.state == State::kFailed && !state.step.empty()) {
        printf("failed step: %s\n", StepText(state).c_str());
    } else if ((state.state == State::kRunning || state.state == State::kInterrupted ||
                state.state == State::kStopped) &&
               !state.step.empty()) {
        printf("step:     %s\n", StepText(state).c_str());
    }
    if (!state.message.empty()) {
        printf("message:  %s\n", state.message.c_str());
    }
    if (state.lock == Lock::kUnknown) {
        printf("run lock: cannot be looked at (%s): whether an update runs cannot be told\n",
               state.lockProblem.c_str());
    }
    const std::string journal = JournalText(state);
    if (!journal.empty()) {
        printf("journal:  %s\n", journal.c_str());
    }
    if (!state.log.empty()) {
        printf("update log:\n");
        for (const std::string &line : state.log) {
            printf("  %s\n", line.c_str());
        }
    }
}

void AddString(json_object *object, const char *key, const std::string &value) {
    json_object_object_add(object, key, json_object_new_string(value.c_str()));
}

void PrintJson(const UpdateState &state) {
    vela::UniqueJson root(json_object_new_object());
    if (!root) {
        return;
    }
    json_object *object = root.get();
    AddString(object, "state", StateWord(state.state));
    AddString(object, "stage", state.stage != '\0' ? std::string(1, state.stage) : "");
    const char *stageWords = updater::StageWords(state.stage);
    AddString(object, "stage_words", stageWords != nullptr ? stageWords : "");
    json_object_object_add(object, "progress", json_object_new_int(state.value));
    json_object_object_add(object, "status", json_object_new_int(state.status));
    AddString(object, "meaning",
              state.state == State::kFailed || state.state == State::kRejected
                  ? updater::ExitStatusMeaning(state.status)
                  : "");
    AddString(object, "step", state.step);
    AddString(object, "step_words", StepText(state));
    json_object_object_add(object, "attempt", json_object_new_int(state.attempt));
    json_object_object_add(object, "attempts", json_object_new_int(state.attempts));
    AddString(object, "message", state.message);
    json_object_object_add(object, "interrupted", json_object_new_boolean(LeftInFlight(state)));
    AddString(object, "action", Action(state));
    AddString(object, "run_lock", LockWord(state.lock));
    json_object_object_add(object, "run_lock_holder", json_object_new_int(state.holder));
    AddString(object, "journal", JournalWord(state.journal));
    AddString(object, "journal_phase",
              state.journal == Journal::kOpen ? updater::JournalPhaseName(state.record.phase) : "");
    AddString(object, "journal_problem",
              state.journal == Journal::kDamaged || state.journal == Journal::kUnreadable
                  ? state.journalProblem
                  : "");
    json_object *log = json_object_new_array();
    for (const std::string &line : state.log) {
        json_object_array_add(log, json_object_new_string(line.c_str()));
    }
    json_object_object_add(object, "log", log);
    puts(json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED));
}

// The end of an update as a line: its outcome, or how it stopped and where.
std::string EndText(const UpdateState &state) {
    switch (state.state) {
        case State::kCompleted:
            return "completed";
        case State::kIdle:
        case State::kRunning:
            return Headline(state);
        case State::kFailed:
        case State::kRejected:
        case State::kInterrupted:
        case State::kStopped:
            break;
    }
    const std::string where = state.state == State::kFailed || state.state == State::kRejected
                                  ? StepText(state)
                                  : WhereText(state);
    return Headline(state) + (where.empty() ? "" : " (at: " + where + ")");
}

// "[#####.....]  60%  boot media: verifying the boot files, attempt 3 of 5"
std::string BarLine(const UpdateState &state) {
    if (state.state != State::kRunning && state.state != State::kCompleted) {
        return EndText(state);
    }
    if (state.state == State::kRunning && state.stage == '\0' && state.step.empty()) {
        return Headline(state);
    }
    const int percent = state.state == State::kCompleted ? 100 : std::min(state.value, 100);
    const int filled = percent * kBarWidth / 100;
    char head[64];
    snprintf(head, sizeof(head), "[%s%s] %3d%%  ", std::string(filled, '#').c_str(),
             std::string(kBarWidth - filled, '.').c_str(), percent);
    if (state.state == State::kCompleted) {
        return head + std::string("completed");
    }
    const char *stage = updater::StageWords(state.stage);
    const std::string step = StepText(state);
    if (stage == nullptr) {
        return head + step;
    }
    return head + std::string(stage) + (step.empty() ? "" : ": " + step);
}

// The exit status of --follow for an update that no longer runs: its own, or how it stopped.
int FollowStatus(const UpdateState &state) {
    switch (state.state) {
        case State::kCompleted:
        case State::kFailed:
        case State::kRejected:
            return state.status;
        case State::kInterrupted:
            return state.journal == Journal::kDamaged ? kExitJournalDamaged : kExitInterrupted;
        case State::kStopped:
            return kExitStopped;
        case State::kIdle:
        case State::kRunning:
            break;
    }
    return kExitNoUpdate;
}

// Who wrote the status files last, and when: the progress and step files' identities, times and
// sizes. Another mark means an update reported something.
std::string StatusFilesMark() {
    std::string mark;
    for (const char *path : {updater::kProgressFile, updater::kStepFile}) {
        struct stat st {};
        if (lstat(path, &st) == 0) {
            mark += std::to_string(st.st_ino) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_size);
        }
        mark += ";";
    }
    return mark;
}

// Shows `line` when it differs from the last one shown: redrawn in place on a terminal, a line of
// its own otherwise.
void Draw(const std::string &line, bool terminal, std::string *shown) {
    if (line == *shown) {
        return;
    }
    if (terminal) {
        printf("\r%s\033[K", line.c_str());
    } else {
        printf("%s\n", line.c_str());
    }
    fflush(stdout);
    *shown = line;
}

// Draws the state until the update ends, however it ends; one line redrawn in place on a terminal,
// a line per change otherwise. Started while no update runs, it waits kStartWait for one to start
// (or to report: a rejected command line takes no lock), then says that none runs and how the last
// one ended. Returns the update's exit status, or one of kExit*.
int Follow() {
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const std::string startMark = StatusFilesMark();
    const auto waitUntil = std::chrono::steady_clock::now() + kStartWait;
    bool followed = false;  // an update was seen running, or reported since the start
    bool lockSeen = false;  // a process held the run lock since the start
    std::string shown;
    for (;;) {
        const UpdateState state = ReadState();
        if (state.lock == Lock::kUnknown) {
            Draw(BarLine(state), terminal, &shown);
            if (terminal) {
                printf("\n");
            }
            fprintf(stderr, "updater-status: cannot tell whether an update runs: %s: %s\n",
                    updater::kRunLockFile, state.lockProblem.c_str());
            return kExitCannotTell;
        }
        const bool reported = StatusFilesMark() != startMark;
        std::string line;
        bool ended = true;
        if (state.state == State::kRunning) {
            lockSeen = true;
            followed = followed || reported || state.reported == State::kRunning;
            line = BarLine(state);
            ended = false;
        } else if (followed || reported) {
            line = BarLine(state);
        } else if (lockSeen || std::chrono::steady_clock::now() >= waitUntil) {
            line = state.state == State::kIdle
                       ? Headline(state)
                       : "no update is running; the last one: " + EndText(state);
        } else {
            line = "waiting for an update to start";
            ended = false;
        }
        Draw(line, terminal, &shown);
        if (ended) {
            if (terminal) {
                printf("\n");
            }
            return FollowStatus(state);
        }
        std::this_thread::sleep_for(kFollowPeriod);
    }
}

void PrintUsage(FILE *out) {
    fputs(
        "Usage: updater-status [--json | --follow]\n"
        "\n"
        "Shows the state of an update from the files the updater writes:\n"
        "/tmp/update.progress, /tmp/update.step, /tmp/update.message and the end of\n"
        "/var/log/velaupdate.log; from the run lock /run/updater.lock whether an update\n"
        "runs, and from the journal /var/lib/vela-updater/journal whether one that\n"
        "stopped without finishing is left in flight (updater --recover repairs it).\n"
        "\n"
        "  --json     the state as a JSON document\n"
        "  --follow   one live line (a bar, the stage and step, any retry) until the update\n"
        "             ends, however it ends; exits with the update's exit status, or\n"
        "             70 interrupted, 71 interrupted with a damaged journal, 72 stopped\n"
        "             without finishing and nothing left in flight, 73 no update, 74 cannot\n"
        "             tell whether an update runs\n"
        "  --help     this text\n",
        out);
}

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    bool follow = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (strcmp(argv[i], "--follow") == 0) {
            follow = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        } else {
            fprintf(stderr, "updater-status: unknown argument %s\n", argv[i]);
            PrintUsage(stderr);
            return kExitUsage;
        }
    }
    if (json && follow) {
        fputs("updater-status: --json and --follow do not go together\n", stderr);
        return kExitUsage;
    }
    if (follow) {
        return Follow();
    }
    const UpdateState state = ReadState();
    if (json) {
        PrintJson(state);
    } else {
        PrintText(state);
    }
    return 0;
}
