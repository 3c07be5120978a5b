// The long options: the full usage text, the version, and the words that select a dry run. They
// are recognised before the start-up, so that --help and --version leave no trace in the status
// files.
#include "updater/long_options.h"

#include <cstdio>
#include <cstring>

#include "updater/status/update_outcome.h"

#ifndef VELA_PACKAGE_VERSION
#error "VELA_PACKAGE_VERSION must name the package version (set by CMake)"
#endif

namespace updater {
namespace {

// The text ends with the "Exit status:" heading, and PrintFullHelp prints the status table right
// after it, so this heading must stay the last line of the text.
constexpr char kUsage[] =
    "Usage: updater [-v VOLUME | -r VOLUME] [-g] [-x] [-s] [-i] [-l CODE]\n"
    "       updater --check [--json] [-v VOLUME | -r VOLUME] [-g] [-x]\n"
    "       updater -d DIR | -a ROOT | -p [-l CODE] | -k pre|post\n"
    "       updater -b DIR | -f DIR\n"
    "       updater --recover\n"
    "       updater -h | --help | --version\n"
    "\n"
    "Installs a new VOS release onto the appliance that runs it. Run it as root by its\n"
    "path inside the unpacked update: the directory part of that path is the update\n"
    "directory (without one, VOLUME/upd@te).\n"
    "\n"
    "The update (no mode option):\n"
    "  -v VOLUME    target volume, which receives the new root archive and the boot-image\n"
    "               backup (default /volume1; at most 31 characters)\n"
    "  -r VOLUME    small-update mode onto VOLUME: only the model identity is checked and\n"
    "               the root archive is not placed\n"
    "  -g           group update mode: no checks, and no rollback of the boot media\n"
    "  -x           decompress hda1.tgz to VelaUpgrade.tar without the free-space test\n"
    "  -s           report success with the stage letter S instead of R\n"
    "  -i           back up the boot images for system migration also with -r\n"
    "  -l CODE      language of the texts of -p (default enu)\n"
    "\n"
    "Modes, each run alone:\n"
    "  --check      dry run: the update's checks up to the point where it would first\n"
    "               change something (the signature's verdict first, then update\n"
    "               directory, versions, system partition, upgrade path, model, data volume,\n"
    "               boot partition read-only, boot files, boot backup, checksums, target\n"
    "               volume); one line per check, exit status that of the update at that\n"
    "               point (0: it would proceed); writes no progress file, message file or\n"
    "               update log; diagnostics go to the system log only\n"
    "  --json       with --check: the report as a JSON document\n"
    "  -d DIR       network-install mode only: check the system on disk against the update\n"
    "               whose VERSION lies in DIR\n"
    "  -a ROOT      verify the recover patch ROOT/.vela/patch against its checksum file\n"
    "  -p           volume-wide compatibility and capacity check of the update beside the\n"
    "               program (verdict in /tmp/customized_reason)\n"
    "  -k pre|post  run the version hooks before or after an update\n"
    "  -b DIR       stage the BIOS image of DIR (the first option, DIR a separate word)\n"
    "  -f DIR       update the factory partition from DIR (the first option, DIR a\n"
    "               separate word)\n"
    "  --recover    repair an update that was interrupted (killed, power cut): roll it\n"
    "               back, or complete it when only its bookkeeping was left; exit 0\n"
    "               at once when there is none (for the appliance's start-up scripts)\n"
    "  -h           the short usage list\n"
    "  --help       this text\n"
    "  --version    the program's name and version\n"
    "\n"
    "An update reports to /tmp/update.progress (stage letter and percentage, or the negated\n"
    "exit status), /tmp/update.message (the reason of a refusal), /var/log/velaupdate.log\n"
    "and the system log; on a terminal its messages also go to standard error.\n"
    "updater-status(1) shows an update's state. With trusted keys in\n"
    "/etc/vela-updater/keys.d, an update (and the directory of -b and -f) must be signed:\n"
    "SHA256SUMS and SHA256SUMS.minisig, made by sign-update-dir(1). See updater(8).\n"
    "\n"
    "Exit status:\n";

}  // namespace

void PrintFullHelp() {
    fputs(kUsage, stdout);
    // Each entry of kExitStatusTexts becomes one line, with the status right-aligned in three
    // columns (for example "    2  ..." for status 2) so that negative and two-digit statuses line
    // up.
    for (const ExitStatusText &text : kExitStatusTexts) {
        printf("  %3d  %s\n", text.status, text.meaning);
    }
    fflush(stdout);
}

// Only argv[1..] are looked at; argv[0] is always kept, so kept starts at 1 and the packed argv
// keeps its order.
int TakeLongOptions(int *argc, char **argv, LongOptions *options) {
    bool check = false;
    bool json = false;
    bool recover = false;
    int kept = 1;
    int word = 1;
    // The scan stops at the first "--": a --check, --json or --recover after it is an ordinary
    // word and is left in place.
    for (; word < *argc && strcmp(argv[word], "--") != 0; ++word) {
        const char *arg = argv[word];
        // --help and --version answer before argv is packed, so argc and argv are left as they
        // were and *options is not written; a wrong pairing such as "--json --help" is not
        // reported.
        if (strcmp(arg, "--help") == 0) {
            PrintFullHelp();
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("updater %s\n", VELA_PACKAGE_VERSION);
            fflush(stdout);
            return 0;
        }
        if (strcmp(arg, "--check") == 0) {
            check = true;
        } else if (strcmp(arg, "--recover") == 0) {
            recover = true;
        } else if (strcmp(arg, "--json") == 0) {
            json = true;
        } else {
            // Every other word moves down over the removed ones. With "updater --check -v
            // /volume2" this gives argv[1] "-v", argv[2] "/volume2" and kept 3.
            argv[kept++] = argv[word];
        }
    }
    // The "--" itself and every word after it are copied unchanged, so the later option parsing
    // still sees the separator.
    for (; word < *argc; ++word) {
        argv[kept++] = argv[word];
    }
    // kept never exceeds *argc, so this writes at most argv[*argc], the slot that already holds
    // the null terminator.
    argv[kept] = nullptr;
    *argc = kept;
    // These checks use the flags gathered before the "--" only, after argv has already been
    // packed.
    if (json && !check) {
        fputs("updater: --json goes with --check\n", stderr);
        return -1;
    }
    // kept > 1 means any word is left besides the program name, a trailing "--" included. So
    // "updater --recover --" is refused, and "updater --recover --json" fails at the --json test
    // first.
    if (recover && (kept > 1 || check)) {
        fputs("updater: --recover is a mode of its own\n", stderr);
        return -1;
    }
    *options = LongOptions{check, json, recover};
    // *options is written only here. On a return of 0 or -1 the caller's struct keeps whatever it
    // held before.
    return kRunGoesOn;
}

}  // namespace updater
