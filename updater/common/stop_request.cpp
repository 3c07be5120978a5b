// The stop request of an update run: a handler that only notes the first terminating signal, and
// the state of the run's changes that decides what the signal does.
#include "updater/common/stop_request.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace updater {
namespace {

// A global because the signal handler (NoteStopSignal) writes it.
volatile sig_atomic_t gSignal = 0;

enum class Changes { kNotBegun, kBegun, kEnded };
// A global beside gSignal: what a noted signal means (stop now, roll back, or nothing once the last
// change is made) depends on it wherever the signal is looked at, the decompression's wait
// included.
Changes gChanges = Changes::kNotBegun;

// Async-signal-safe: it stores the first signal, nothing else; a later one changes nothing.
void NoteStopSignal(int signal) {
    if (gSignal == 0) {
        gSignal = signal;
    }
}

}  // namespace

void CatchStopSignals() {
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    // No SA_RESTART: a sleep or a poll returns early, so that the run reaches its next step
    // boundary soon; the waits that must go on retry on EINTR.
    note.sa_flags = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal ignored by whoever started the program (nohup, a background job) stays so.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &note, nullptr);
    }
}

int StopSignal() {
    return gSignal;
}

bool StopRequested() {
    return gSignal != 0 && gChanges != Changes::kEnded;
}

void BeginChanges() {
    if (gChanges == Changes::kNotBegun) {
        gChanges = Changes::kBegun;
    }
}

void EndChanges() {
    gChanges = Changes::kEnded;
}

bool ChangesBegun() {
    return gChanges != Changes::kNotBegun;
}

bool WaitsCutShort() {
    return gSignal != 0 && gChanges == Changes::kNotBegun;
}

void ResetStopRequest() {
    gSignal = 0;
    gChanges = Changes::kNotBegun;
}

}  // namespace updater
