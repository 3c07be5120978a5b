// The long options, looked at before anything else: --help and --version answer at once and write
// no state file; --check (with --json) turns the run into a dry run of the update; --recover runs
// the repair of an interrupted update alone.
#pragma once

namespace updater {

// Returned by TakeLongOptions when the run goes on.
inline constexpr int kRunGoesOn = -2;

// The long options that select a mode.
struct LongOptions {
    bool check = false;    // --check: the dry run
    bool json = false;     // --json, with --check: a JSON report
    bool recover = false;  // --recover: the repair alone
};

// Looks at the words of the command line (up to a "--"). --help prints the full usage and
// --version the program's version, both to standard output, and give 0. --check asks for the dry
// run and, with it, --json for a JSON report; --recover asks for the repair alone: these words
// are taken out of argv and *argc and recorded in *options. --json without --check, and --recover
// with any other word, give -1 after a message on standard error. Otherwise kRunGoesOn.
int TakeLongOptions(int *argc, char **argv, LongOptions *options);

// The full usage text of --help.
void PrintFullHelp();

}  // namespace updater
