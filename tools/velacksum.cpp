// velacksum: writes the "checksum.vela" of a directory (a line for every file in it, made by the
// same rule as the updater's own lines, optionally closed by a "# Velacksum" trailer of totals)
// and verifies a directory against its checksum file with the updater's verifier. The file is
// replaced atomically; nothing is written when any file cannot be listed. It runs on the appliance
// ("/usr/bin/cksum -o 3") and on build hosts whose cksum refuses "-o 3" but gives the same POSIX
// checksum by default; runs at once never share a temporary file.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "updater/checksum/checksum_file.h"
#include "vlib_file_replace.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kNameMax = 255;

constexpr char kSynopsis[] =
    "Usage: velacksum write [--trailer] DIR\n"
    "       velacksum verify DIR\n"
    "       velacksum --help\n";

void PrintHelp(FILE *out) {
    fprintf(out,
            "%s"
            "\n"
            "Makes and checks the boot checksum file DIR/checksum.vela, the list with which\n"
            "update directories, the boot partitions and recover patches describe their files.\n"
            "\n"
            "  write    Replaces DIR/checksum.vela with one line for every file directly in DIR\n"
            "           (regular files, symbolic links, devices and FIFOs, in name order; not\n"
            "           subdirectories, which carry checksum files of their own, and not\n"
            "           checksum.vela itself). A line is\n"
            "             <checksum> <length> <name> <anchor> <sample>\n"
            "           where checksum and length are the first words of \"/usr/bin/cksum -o 3\"\n"
            "           for the file (of plain \"/usr/bin/cksum\" where it refuses \"-o 3\", as\n"
            "           coreutils' does: the same POSIX checksum), anchor is the length plus a\n"
            "           randomly chosen sample offset, and sample is the sum of the four bytes at\n"
            "           that offset. Symbolic links are not followed (checksum 0, length of\n"
            "           the link text); devices and FIFOs get checksum 0 and length 0.\n"
            "           --trailer  ends the file with \"# Velacksum <total length> <total anchor>\n"
            "                      <total sample>\", which the verifier compares with the lines.\n"
            "           Names must not contain blanks and be at most 255 bytes long.\n"
            "  verify   Checks every file listed in DIR/checksum.vela as the updater does.\n"
            "           Prints \"verified\", or where it stopped and why: the first file\n"
            "           that is missing or whose size, checksum or sample differs from its\n"
            "           line (or the malformed line), with the verifier's result code.\n"
            "\n"
            "Exit status: 0 written or verified, 1 failed, 2 usage error.\n",
            kSynopsis);
}

// A usage error: what was wrong, then the synopsis, on standard error.
int UsageError(const std::string &what) {
    fprintf(stderr, "velacksum: %s\n%s(velacksum --help tells more)\n", what.c_str(), kSynopsis);
    return kExitUsage;
}

const char *ResultText(int code) {
    switch (code) {
        case VELA_CKSUM_ERR_OPEN:
            return "a file cannot be opened for reading";
        case VELA_CKSUM_ERR_READ:
            return "a file is shorter than its sample offset";
        case VELA_CKSUM_ERR_COPY:
            return "the checksum output could not be kept";
        case VELA_CKSUM_ERR_SEEK:
            return "a file cannot be sampled";
        case VELA_CKSUM_ERR_STAT:
            return "a listed file is missing";
        case VELA_CKSUM_ERR_BAD_DIR:
            return "no directory given";
        case VELA_CKSUM_ERR_ANCHOR:
            return "a file is longer than its line allows";
        case VELA_CKSUM_ERR_MISMATCH:
            return "format error or mismatch";
        case VELA_CKSUM_ERR_COMMAND:
            return "the checksum command failed";
        default:
            return "unknown failure";
    }
}

// Where and why the verification stopped, from the verifier's record (`code` when it has none).
std::string DescribeFailure(const updater::ChecksumFailure &failure, int code) {
    using Kind = updater::ChecksumFailureKind;
    const std::string line =
        "line " + std::to_string(failure.line) + " of " + updater::kVelaChecksumFileName;
    switch (failure.kind) {
        case Kind::kList:
            return std::string(updater::kVelaChecksumFileName) + " cannot be read";
        case Kind::kFormat:
            if (failure.line == 0) {
                return std::string(updater::kVelaChecksumFileName) + " lists no file";
            }
            return line + " is malformed" +
                   (failure.name.empty() ? std::string() : " (" + failure.name + ")");
        case Kind::kTrailer:
            return "the trailer (" + line + ") does not match the totals of the lines";
        case Kind::kMissing:
            return failure.name + ": missing";
        case Kind::kSize:
            return failure.name + ": size " + failure.found + " bytes, its line says " +
                   failure.listed;
        case Kind::kChecksum:
            return failure.name + ": checksum " + failure.found + ", its line says " +
                   failure.listed;
        case Kind::kSample:
            return failure.name + ": sample at offset " + std::to_string(failure.offset) + " is " +
                   failure.found + ", its line says " + failure.listed;
        case Kind::kUnreadable:
            return failure.name + ": cannot be read (" + ResultText(code) + ")";
        case Kind::kCommand:
            return failure.name + ": the checksum command failed on it";
        case Kind::kNone:
            break;
    }
    return ResultText(code);
}

// Runs the checksum program as `command` says on its standard input ("/dev/null"): whether it
// exits with 0. *said is what it wrote to its standard error, on one line, or how it ended.
bool RunsOnNothing(const updater::ChecksumCommand &command, std::string *said) {
    vela::UniquePopen errors(updater::PopenChecksum(command, "", "rE"));
    if (!errors) {
        *said = std::string("cannot be started: ") + strerror(errno);
        return false;
    }
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), errors.get())) > 0) {
        text.append(buffer, n);
    }
    const int status = VLIBCProcPclose(errors.release());
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    *said = text;
    if (status == 0) {
        return true;
    }
    if (said->empty()) {
        *said = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return false;
}

// How this host's checksum program is run: with "-o 3" where it takes it (the appliance's cksum),
// else with its default algorithm, which is the same POSIX checksum where cksum has no "-o"
// (coreutils). False, after saying why, when the program is missing or fails both ways.
bool ChooseChecksumCommand(updater::ChecksumCommand *command) {
    if (access(kVelaCksumProgram, X_OK) != 0) {
        fprintf(stderr, "velacksum: cannot run %s: %s\n", kVelaCksumProgram, strerror(errno));
        return false;
    }
    std::string refusal;
    command->posixOption = true;
    if (RunsOnNothing(*command, &refusal)) {
        return true;
    }
    std::string failure;
    command->posixOption = false;
    if (RunsOnNothing(*command, &failure)) {
        return true;
    }
    fprintf(stderr, "velacksum: %s refuses \"-o 3\" (%s) and fails without it (%s)\n",
            kVelaCksumProgram, refusal.c_str(), failure.c_str());
    return false;
}

// Names of the files directly in the current directory that get a line, sorted.
bool ListedNames(std::vector<std::string> *names) {
    vela::UniqueDir dir(opendir("."));
    if (!dir) {
        perror("velacksum: cannot read the directory");
        return false;
    }
    while (const dirent *entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (name == "." || name == ".." || name == updater::kVelaChecksumFileName ||
            lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        if (name.size() > kNameMax || name.find_first_of(" \t\n") != std::string::npos) {
            fprintf(stderr, "velacksum: cannot list \"%s\": blanks or over %zu bytes\n",
                    name.c_str(), kNameMax);
            return false;
        }
        names->push_back(name);
    }
    std::sort(names->begin(), names->end());
    return true;
}

// Adds a line's length, anchor and sample (words 2, 4 and 5) to the totals.
void AddToTotals(const std::string &line, long long totals[3]) {
    long long length = 0;
    long long anchor = 0;
    long long sample = 0;
    char checksum[64];
    char name[kNameMax + 1];
    if (sscanf(line.c_str(), "%63s %lld %255s %lld %lld", checksum, &length, name, &anchor,
               &sample) == 5) {
        totals[0] += length;
        totals[1] += anchor;
        totals[2] += sample;
    }
}

int Write(const std::string &dir, bool trailer) {
    updater::ChecksumCommand command;
    if (!ChooseChecksumCommand(&command)) {
        return kExitFailed;
    }
    if (chdir(dir.c_str()) != 0) {
        fprintf(stderr, "velacksum: cannot enter %s: %s\n", dir.c_str(), strerror(errno));
        return kExitFailed;
    }
    std::vector<std::string> names;
    if (!ListedNames(&names)) {
        return kExitFailed;
    }
    std::string text;
    long long totals[3] = {0, 0, 0};
    for (const std::string &name : names) {
        std::string line;
        const int result = updater::MakeChecksumLine(name, &line, command);
        if (result != VELA_CKSUM_OK) {
            fprintf(stderr, "velacksum: cannot make the line of %s (%d)\n", name.c_str(), result);
            return kExitFailed;
        }
        AddToTotals(line, totals);
        text += line + "\n";
    }
    if (trailer) {
        text += "# Velacksum " + std::to_string(totals[0]) + " " + std::to_string(totals[1]) + " " +
                std::to_string(totals[2]) + "\n";
    }
    vela::kv::Replacement replacement;
    if (replacement.Begin(updater::kVelaChecksumFileName, 0644) != 0 ||
        fwrite(text.data(), 1, text.size(), replacement.stream()) != text.size() ||
        replacement.Commit() != 0) {
        fprintf(stderr, "velacksum: cannot write %s/%s\n", dir.c_str(),
                updater::kVelaChecksumFileName);
        return kExitFailed;
    }
    printf("%s/%s: %zu files\n", dir.c_str(), updater::kVelaChecksumFileName, names.size());
    return kExitOk;
}

// Verifies `dir` with the checksum output kept in a private directory under $TMPDIR (else /tmp),
// removed at the end, instead of the appliance's one fixed "/tmp/cksum.tmp".
int Verify(const std::string &dir) {
    updater::ChecksumCommand command;
    if (!ChooseChecksumCommand(&command)) {
        return kExitFailed;
    }
    const char *tmp = getenv("TMPDIR");
    std::string scratch = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
    scratch += "/velacksum.XXXXXX";
    if (mkdtemp(scratch.data()) == nullptr) {
        fprintf(stderr, "velacksum: cannot make a temporary directory %s: %s\n", scratch.c_str(),
                strerror(errno));
        return kExitFailed;
    }
    command.outputPath = scratch + "/cksum.tmp";
    vela::ScopeGuard removeScratch([&command, &scratch] {
        unlink(command.outputPath.c_str());
        rmdir(scratch.c_str());
    });
    const int result = updater::VerifyChecksumFile(dir.c_str(), command);
    if (result == VELA_CKSUM_OK) {
        printf("%s: verified\n", dir.c_str());
        return kExitOk;
    }
    printf("%s: failed: %s (result 0x%x)\n", dir.c_str(),
           DescribeFailure(updater::LastChecksumFailure(), result).c_str(),
           static_cast<unsigned>(result));
    return kExitFailed;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        return UsageError("no command given (write or verify)");
    }
    const std::string command(args[0]);
    if (command == "--help" || command == "-h") {
        if (args.size() > 1) {
            return UsageError(command + " takes no arguments");
        }
        PrintHelp(stdout);
        return kExitOk;
    }
    if (command != "write" && command != "verify") {
        return UsageError("unknown command \"" + command + "\" (write or verify)");
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    const bool trailer = command == "write" && !rest.empty() && rest[0] == "--trailer";
    if (trailer) {
        rest.erase(rest.begin());
    }
    // A directory whose name begins with '-' is given as "./-name".
    if (!rest.empty() && rest[0].size() > 1 && rest[0][0] == '-') {
        return UsageError("unknown option \"" + rest[0] + "\" for " + command);
    }
    if (rest.size() != 1) {
        return UsageError(rest.empty() ? command + " needs a directory"
                                       : command + " takes one directory, not " +
                                             std::to_string(rest.size()) + " words");
    }
    return command == "verify" ? Verify(rest[0]) : Write(rest[0], trailer);
}
