// The terminating signals of an update run (SIGTERM, SIGINT, SIGHUP): caught, never acted on inside
// the handler. Before the run's first change a signal ends the run at its next step boundary, and
// cuts a wait for the boot lock short; once the run changes the appliance the signal is held: the
// run goes on until what it is writing is whole, then stops and rolls back. A second signal changes
// nothing, so that it never cuts the rollback short.
#pragma once

namespace updater {

// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process (one that the program was started
// with ignored, as by nohup, stays ignored): the handler notes the first signal; a later one
// changes nothing. Programs the run starts get the default dispositions back when they execute.
void CatchStopSignals();

// The first stop signal received, 0 when none has arrived.
int StopSignal();

// Whether a stop signal has arrived and the run is to stop at its next step boundary: before the
// changes begin, and while they last; false once they have ended (the run then completes).
bool StopRequested();

// The run is about to make its first change (the boot files, or the payload when the boot media
// are not touched): from now on waits are not cut short.
void BeginChanges();
// The run made its last change: a signal that arrives from now on no longer stops it.
void EndChanges();
// Whether the run has begun changing the appliance.
bool ChangesBegun();

// Whether a wait that has no end of its own (the boot lock) is to give up: a stop signal arrived
// before the changes began.
bool WaitsCutShort();

// Forgets the signal and the changes (tests).
void ResetStopRequest();

}  // namespace updater
