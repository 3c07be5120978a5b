// The checksum command's argument vector and its start: "/usr/bin/cksum -o 3 <file>" as the
// appliance runs it, or the program's default algorithm where "-o 3" is not chosen; or with no
// file, reading a file held open on its standard input.
#include <string>
#include <vector>

#include "updater/checksum/checksum_file.h"
#include "vlib_proc.h"

namespace updater {

std::vector<std::string> ChecksumArgv(const ChecksumCommand &command, const std::string &file) {
    std::vector<std::string> argv = {kVelaCksumProgram};
    if (command.posixOption) {
        argv.insert(argv.end(), {"-o", "3"});
    }
    if (!file.empty() && file.front() == '-') {
        argv.push_back("--");
    }
    if (!file.empty()) {
        argv.push_back(file);
    }
    return argv;
}

namespace {

// The null-ended argument array over `words`, which must outlive it.
std::vector<char *> ArgvOf(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (const std::string &word : words) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

FILE *PopenChecksum(const ChecksumCommand &command, const std::string &file, const char *mode) {
    const std::vector<std::string> words = ChecksumArgv(command, file);
    return VLIBCProcPopenArgv(kVelaCksumProgram, mode, ArgvOf(words).data());
}

FILE *PopenChecksumIn(const ChecksumCommand &command, int dirFd, const std::string &file,
                      const char *mode) {
    const std::vector<std::string> words = ChecksumArgv(command, file);
    return vela::PopenIn(dirFd, kVelaCksumProgram, mode, ArgvOf(words).data());
}

FILE *PopenChecksumOf(const ChecksumCommand &command, int fd) {
    const std::vector<std::string> words = ChecksumArgv(command, "");
    return vela::PopenReadingFrom(kVelaCksumProgram, "r", ArgvOf(words).data(), fd);
}

}  // namespace updater
