// The update driver: the program's entry point. What its steps share is in updater/run_state.h.
#pragma once

namespace updater {

// Runs the program with its command line; returns the exit status (its low 8 bits are used).
int UpdaterMain(int argc, char **argv);

}  // namespace updater
