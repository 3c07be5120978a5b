// The writer of checksum lines: updater::MakeChecksumLine forms the line of one file (the checksum
// command's output, anchor and sample), updater::WriteChecksumLine and VELAChecksumLineWrite leave
// a "checksum.vela" holding the one line of a placed file, reached through the file's directory
// held open (the working directory is never changed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "updater/checksum/checksum_file.h"
#include "vlib_file.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

// Directory and base names are kept in 256 bytes.
constexpr size_t kNameMax = 255;

// The last line that the checksum command started as `stream` printed, without its newline; the
// command is waited for. False when it did not start, failed or printed nothing.
bool ReadLastLine(FILE *stream, std::string *line) {
    vela::UniquePopen output(stream);
    if (!output) {
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), output.get())) > 0) {
        text.append(buffer, n);
    }
    if (VLIBCProcPclose(output.release()) != 0) {
        return false;  // a failed command leaves no line to trust
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const size_t start = text.rfind('\n');
    *line = start == std::string::npos ? text : text.substr(start + 1);
    return !line->empty();
}

// The last line the checksum command (run as `command` says) printed for `name`, without its
// newline.
bool CommandLineOf(const std::string &name, const updater::ChecksumCommand &command,
                   std::string *line) {
    return ReadLastLine(updater::PopenChecksum(command, name, "r"), line);
}

// The checksum command's last line for the file `name` of the directory held open as `dirFd`,
// the command started in that directory.
bool CommandLineIn(int dirFd, const std::string &name, std::string *line) {
    return ReadLastLine(updater::PopenChecksumIn(updater::ChecksumCommand{}, dirFd, name, "r"),
                        line);
}

void SplitPath(const std::string &path, std::string *dir, std::string *base) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

}  // namespace

namespace updater {

int MakeChecksumLine(const std::string &name, std::string *line, const ChecksumCommand &command) {
    struct stat st {};
    if (line == nullptr || lstat(name.c_str(), &st) != 0) {
        return VELA_CKSUM_ERR_STAT;
    }
    std::string commandLine;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        commandLine = "0 0 " + name;  // what the verifier substitutes for the command's output
    } else if (S_ISLNK(st.st_mode)) {
        commandLine = "0 " + std::to_string(st.st_size) + " " + name;
    } else if (!CommandLineOf(name, command, &commandLine)) {
        return -1;
    }
    int64_t offset = -1;
    int64_t sample = 0;
    int64_t length = 0;
    const int result = VELAFileFingerprint(name.c_str(), &offset, &sample, &length);
    if (result != VELA_CKSUM_OK) {
        return result;
    }
    *line = commandLine + " " + std::to_string(length + offset) + " " + std::to_string(sample);
    return VELA_CKSUM_OK;
}

ChecksumLineResult WriteChecksumLine(const std::string &path) {
    ChecksumLineResult result;
    auto fail = [&result](ChecksumLineFailure failure) {
        result.failure = failure;
        return result;
    };
    std::string dir;
    std::string base;
    SplitPath(path, &dir, &base);
    if (dir.size() > kNameMax || base.size() > kNameMax || base.empty()) {
        return fail(ChecksumLineFailure::kNameCopy);
    }
    const vela::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return fail(ChecksumLineFailure::kChdir);
    }
    // The file as the checksum command would open it by name (a symbolic link followed).
    struct stat st {};
    if (fstatat(dirFd.get(), base.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
        return fail(ChecksumLineFailure::kNotRegular);
    }
    std::string commandLine;
    if (!CommandLineIn(dirFd.get(), base, &commandLine)) {
        return fail(ChecksumLineFailure::kCksumPopen);
    }
    int64_t offset = -1;
    int64_t sample = 0;
    int64_t length = 0;
    result.fingerprintCode =
        FileFingerprintAt(dirFd.get(), base.c_str(), &offset, &sample, &length);
    if (result.fingerprintCode != VELA_CKSUM_OK) {
        return fail(ChecksumLineFailure::kFingerprint);
    }
    vela::UniqueFd listFd(openat(dirFd.get(), updater::kVelaChecksumFileName,
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    vela::UniqueFile list(listFd ? fdopen(listFd.get(), "w") : nullptr);
    if (!list) {
        return fail(ChecksumLineFailure::kOpen);
    }
    static_cast<void>(listFd.release());  // the stream owns it now
    const std::string line =
        commandLine + " " + std::to_string(length + offset) + " " + std::to_string(sample) + "\n";
    // The line counts as written only once it has reached the file system: a full volume may
    // refuse it at the write, at the flush or at the close.
    const bool written =
        fwrite(line.data(), 1, line.size(), list.get()) == line.size() && fflush(list.get()) == 0;
    if (fclose(list.release()) != 0 || !written) {
        return fail(ChecksumLineFailure::kWrite);
    }
    return result;
}

}  // namespace updater

extern "C" int VELAChecksumLineWrite(const char *szPath) {
    if (szPath == nullptr) {
        return -1;
    }
    return updater::WriteChecksumLine(szPath).failure == updater::ChecksumLineFailure::kNone ? 0
                                                                                             : -1;
}
