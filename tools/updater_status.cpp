// updater-status: shows the state of an update from what the updater writes: the progress file,
// the step file, the message file and the end of the update log. Prints the stage in words, the
// percentage and, for a failure, the status with its meaning, and whether the journal records an
// update in flight; --json for programs; --follow draws one live line until the update ends. It
// only reads, and never locks the progress file (a reader's lock would make the updater skip a
// progress line). The files lie at fixed names that anyone may plant something at: each is opened
// without following a link and without waiting for a FIFO's writer, read only when it is a regular
// file, and only so far.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/common/status_report.h"
#include "updater/common/update_outcome.h"
#include "updater/run_journal.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kRejectedStatus = 255;
constexpr int kBadCommandLineValue = -21;
constexpr size_t kLogLinesShown = 3;
constexpr int kBarWidth = 30;
constexpr auto kFollowPeriod = std::chrono::milliseconds(200);
constexpr char kFailureLogText[] = "Failed to accomplish the update! (errno = ";
// How much of each file is read: the progress and step files hold one short line, the message
// file a few; of the update log, which grows across updates, only its end is read.
constexpr size_t kLineFileLimit = 4096;
constexpr size_t kMessageFileLimit = 64 * 1024;
constexpr size_t kLogTailLimit = 64 * 1024;
constexpr size_t kMessageSize = 512;

enum class State { kIdle, kRunning, kCompleted, kFailed, kRejected };

// Everything the files tell about the update.
struct UpdateState {
    State state = State::kIdle;
    char stage = '\0';
    int value = 0;   // the progress value as written
    int status = 0;  // exit status of a failed update
    std::string step;
    int attempt = 0;
    int attempts = 0;
    std::string message;
    std::vector<std::string> log;
    bool interrupted = false;  // an update in flight is recorded in the journal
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

// The status in the update log's last line, when that is the failure report; else 0.
int LoggedFailureStatus(const std::vector<std::string> &log) {
    if (log.empty()) {
        return 0;
    }
    const size_t at = log.back().find(kFailureLogText);
    return at == std::string::npos ? 0 : atoi(log.back().c_str() + at + strlen(kFailureLogText));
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

UpdateState ReadState() {
    UpdateState state;
    // The progress before the step: an update writes its step ahead of the progress line, so a
    // step read after the progress is never older than it.
    const bool progress = ReadProgress(&state.stage, &state.value);
    ReadStep(&state);
    state.log = LogTail();
    state.message = ReadMessage();
    struct stat journal {};
    state.interrupted = lstat(updater::kJournalFile, &journal) == 0;
    const bool ended = progress && (state.value < 0 || state.stage == 'R' || state.stage == 'S');
    if (!progress || (ended && state.step != "done" && StepIsNewer())) {
        // Before the boot media phase an update writes no progress line, only its step.
        state.stage = '\0';
        state.value = 0;
        state.state = !state.step.empty() && state.step != "done" ? State::kRunning : State::kIdle;
        return state;
    }
    if (state.value >= 0) {
        state.state =
            state.stage == 'R' || state.stage == 'S' ? State::kCompleted : State::kRunning;
        return state;
    }
    // 'A' with -21 is also written for a rejected command line, which logs no failure report.
    const int logged = LoggedFailureStatus(state.log);
    if (state.stage == 'A' && state.value == kBadCommandLineValue && logged != -state.value) {
        state.state = State::kRejected;
        state.status = kRejectedStatus;
        return state;
    }
    state.state = State::kFailed;
    state.status = -state.value;
    return state;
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
    }
    return "idle";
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

// One line for the state: what a person needs at a glance.
std::string Headline(const UpdateState &state) {
    switch (state.state) {
        case State::kIdle:
            return "no update is running and none has reported";
        case State::kRunning: {
            const std::string step = StepText(state);
            if (state.stage == '\0') {
                return "running: " + step;
            }
            return "running: " + StageText(state) + ", " + std::to_string(state.value) + "%" +
                   (step.empty() ? "" : ", " + step);
        }
        case State::kCompleted:
            return "completed: the update is installed; the new root file system is installed at "
                   "the next boot";
        case State::kFailed:
            return "failed (" + std::to_string(state.status) +
                   "): " + updater::ExitStatusMeaning(state.status);
        case State::kRejected:
            return std::string("rejected (255): ") + updater::ExitStatusMeaning(kRejectedStatus);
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
    } else if (state.state == State::kRunning && !state.step.empty()) {
        printf("step:     %s\n", StepText(state).c_str());
    }
    if (!state.message.empty()) {
        printf("message:  %s\n", state.message.c_str());
    }
    if (state.interrupted) {
        printf(
            "journal:  %s records an update in flight; unless one runs now, it was "
            "interrupted: updater --recover repairs it\n",
            updater::kJournalFile);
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
    json_object_object_add(object, "interrupted", json_object_new_boolean(state.interrupted));
    json_object *log = json_object_new_array();
    for (const std::string &line : state.log) {
        json_object_array_add(log, json_object_new_string(line.c_str()));
    }
    json_object_object_add(object, "log", log);
    puts(json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED));
}

bool Ended(const UpdateState &state) {
    return state.state == State::kCompleted || state.state == State::kFailed ||
           state.state == State::kRejected;
}

// "[#####.....]  60%  boot media: verifying the boot files, attempt 3 of 5"
std::string BarLine(const UpdateState &state) {
    if (state.state == State::kIdle) {
        return "waiting for an update to report";
    }
    if (state.state == State::kFailed || state.state == State::kRejected) {
        const std::string step = StepText(state);
        return Headline(state) + (step.empty() ? "" : " (at: " + step + ")");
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

// Draws the state until the update ends; one line redrawn in place on a terminal, a line per
// change otherwise. Returns the update's exit status.
int Follow() {
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    std::string shown;
    for (;;) {
        const UpdateState state = ReadState();
        const std::string line = BarLine(state);
        if (line != shown) {
            if (terminal) {
                printf("\r%s\033[K", line.c_str());
            } else {
                printf("%s\n", line.c_str());
            }
            fflush(stdout);
            shown = line;
        }
        if (Ended(state)) {
            if (terminal) {
                printf("\n");
            }
            return state.status;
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
        "/var/log/velaupdate.log.\n"
        "\n"
        "  --json     the state as a JSON document\n"
        "  --follow   one live line (a bar, the stage and step, any retry) until the update\n"
        "             ends; exits with the update's exit status\n"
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
