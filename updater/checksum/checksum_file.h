// The boot checksum file "checksum.vela": how a line is made, how a directory is verified against
// its file. The boot partition's and the factory partition's verification (updater/boot/) and the
// payload placement use it, and so does velacksum.
//
// A file line is "<checksum> <length> <name> <anchor> <sample>" (the checksum command's output
// line, then length + sample offset, then the sum of the bytes sampled there); an optional trailer
// "# Velacksum <total length> <total anchor> <total sample>" ends the file. Checksum files come
// with an update and are outside input: every malformed line gets a result code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "updater/common/fixed_paths.h"
#include "vlib_programs.h"
#include "vlib_scoped.h"

// The command that checksums a file (the checksum file's name and the verifier's scratch file are
// in updater/common/fixed_paths.h).
inline constexpr const char *kVelaCksumProgram = vela::program::kCksum;
// Longest line of a checksum file, without its newline.
inline constexpr size_t kVelaChecksumLineMax = 511;

// Result codes of the verifier and the sampler.
enum {
    VELA_CKSUM_OK = 0,
    VELA_CKSUM_ERR_OPEN = 0x900,       // checksum file, listed file or temporary file won't open
    VELA_CKSUM_ERR_READ = 0xa00,       // fewer bytes than expected at the sample offset
    VELA_CKSUM_ERR_COPY = 0xb00,       // checksum output copied short into the temporary file
    VELA_CKSUM_ERR_SEEK = 0x2600,      // seeking to the sample offset failed
    VELA_CKSUM_ERR_STAT = 0x2700,      // a listed file cannot be examined (lstat)
    VELA_CKSUM_ERR_BAD_DIR = 0x3100,   // the directory argument is null or empty
    VELA_CKSUM_ERR_ANCHOR = 0x3200,    // the anchor is smaller than the file's length
    VELA_CKSUM_ERR_MISMATCH = 0x3800,  // format error or any mismatch
    VELA_CKSUM_ERR_COMMAND = 0x8100,   // temporary file or checksum command failed
};

extern "C" {

// Samples `szPath` (not followed when it is a symbolic link). *pAnchor is the anchor of a file
// line, or negative to choose a new sample offset; on success it holds the offset actually
// sampled, *pSample the sample and *pLength the length (a writer stores length + offset as the
// anchor). 0, or VELA_CKSUM_ERR_STAT / _OPEN / _ANCHOR / _SEEK / _READ / _BAD_DIR (null argument).
int VELAFileFingerprint(const char *szPath, int64_t *pAnchor, int64_t *pSample, int64_t *pLength);

// Verifies every file listed in `<szDir>/checksum.vela` (up to a trailer). 0 or a result code;
// logs nothing.
int VELAChecksumFileVerify(const char *szDir);

// Writes `<directory of szPath>/checksum.vela` holding the one line of the file `szPath` (no
// trailer). 0, or -1 (see updater::WriteChecksumLine for which step failed).
int VELAChecksumLineWrite(const char *szPath);

}  // extern "C"

namespace updater {

// VELAFileFingerprint of the file `name` in the directory open as `dirFd` (AT_FDCWD: the working
// directory); `name` itself is not followed when it is a symbolic link. A file that is read is
// opened without waiting (a FIFO swapped in after the look is never waited for) and sampled only
// when it is the file looked at (else VELA_CKSUM_ERR_OPEN).
int FileFingerprintAt(int dirFd, const char *name, int64_t *pAnchor, int64_t *pSample,
                      int64_t *pLength);

// Whether the checksum command and the sampler read the file `st` describes (a regular file, or
// anything but a device, a FIFO or a symbolic link, which get fixed values).
inline bool ChecksumReadsFile(const struct stat &st) {
    return !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
           !S_ISLNK(st.st_mode);
}

// Opens `name` in `dirFd` for reading, never through a symbolic link and without waiting for a
// FIFO's writer, as the file `st` that a look at the name found: an empty owner when what opens is
// not that file (of another type, device or inode: the name was replaced in between) or does not
// open.
vela::UniqueFd OpenLookedAt(int dirFd, const char *name, const struct stat &st);

// VELAFileFingerprint of a file already looked at and, when ChecksumReadsFile(st), held open by
// the caller as `fd` (or -1 when it could not be), which is sampled (read at the sample offset)
// instead of any name.
int FileFingerprintOf(const struct stat &st, int fd, int64_t *pAnchor, int64_t *pSample,
                      int64_t *pLength);

// How the checksum command is run on a file, and where the verifier keeps its output. The
// defaults are the appliance's: "/usr/bin/cksum -o 3 <file>", the output in "/tmp/cksum.tmp".
struct ChecksumCommand {
    // "-o 3" selects the POSIX checksum of the appliance's cksum. A cksum without that option
    // (coreutils) gives the same checksum and length by default: then this is false.
    bool posixOption = true;
    // Where the verifier keeps the command's output of the file line being verified.
    std::string outputPath = updater::kVelaCksumTmpPath;
    // Where the verifier reads the list from; empty: "checksum.vela" in the verified directory.
    std::string listPath;
};

// The argument vector that checksums `file` with `command`: the program, "-o" "3" when chosen,
// "--" when `file` begins with "-" (so that it is never taken for an option), then `file`; an
// empty `file` is left out (the command then reads its standard input, "/dev/null").
std::vector<std::string> ChecksumArgv(const ChecksumCommand &command, const std::string &file);

// Starts ChecksumArgv(command, file) with a pipe in `mode` (VLIBCProcPopenArgv): the stream, to be
// closed with VLIBCProcPclose, or null when the command cannot be started.
FILE *PopenChecksum(const ChecksumCommand &command, const std::string &file, const char *mode);

// PopenChecksum, the command started in the directory held open as `dirFd` (vela::PopenIn), so
// that `file` names a file of that directory.
FILE *PopenChecksumIn(const ChecksumCommand &command, int dirFd, const std::string &file,
                      const char *mode);

// Starts ChecksumArgv(command, "") reading `fd`, a file held open by the caller, as its standard
// input (vela::PopenReadingFrom): the stream of its output, to be closed with VLIBCProcPclose, or
// null when the command cannot be started. The command sums exactly the file held, whatever has
// happened to its name since it was opened; its output line then names no file.
FILE *PopenChecksumOf(const ChecksumCommand &command, int fd);

// VELAChecksumFileVerify(szDir) with the checksum command run as `command` says.
int VerifyChecksumFile(const char *szDir, const ChecksumCommand &command);

// The step at which writing a checksum line failed, for callers that name it in their messages.
enum class ChecksumLineFailure {
    kNone,
    kNameCopy,     // the directory or base name does not fit
    kChdir,        // the file's directory cannot be opened
    kNotRegular,   // the path is not an existing regular file
    kCksumPopen,   // the checksum command could not be started or failed
    kFingerprint,  // VELAFileFingerprint failed
    kOpen,         // "checksum.vela" cannot be created
    kWrite,        // the line could not be written, flushed or closed in full (a full volume)
};

struct ChecksumLineResult {
    ChecksumLineFailure failure = ChecksumLineFailure::kNone;
    int fingerprintCode = 0;  // VELAFileFingerprint's result when it failed
};

// The writer of one checksum line: opens the directory of `path`, runs the checksum command on the
// bare name in that directory (the command started there), samples the file at a new offset, and
// writes "checksum.vela" in that directory with that one line. This process's working directory
// is neither used nor changed.
ChecksumLineResult WriteChecksumLine(const std::string &path);

// The name of the listed file at which the last VELAChecksumFileVerify of this thread failed; empty
// when it succeeded or failed on the checksum file itself (format, trailer, reading).
std::string LastChecksumFailureName();

// Why the last verification of this thread stopped, for messages that name the cause.
enum class ChecksumFailureKind {
    kNone,        // it verified (or failed before reading the checksum file)
    kList,        // the checksum file cannot be opened or read
    kFormat,      // a line is malformed, or the file lists no file
    kTrailer,     // the trailer's totals differ from those of the lines
    kMissing,     // a listed file is not there (or cannot be examined)
    kSize,        // a listed file's length differs from its line
    kChecksum,    // a listed file's checksum differs from its line
    kSample,      // the bytes at a listed file's sample offset differ from its line
    kUnreadable,  // a listed file cannot be opened, read or sampled
    kCommand,     // the checksum command failed on a listed file
};

struct ChecksumFailure {
    ChecksumFailureKind kind = ChecksumFailureKind::kNone;
    std::string name;    // the listed file, for the kinds about one file
    int line = 0;        // the line of the checksum file, from 1 (0: none)
    int64_t offset = 0;  // kSample: the file's sample offset
    std::string listed;  // kSize, kChecksum, kSample: the value of the line
    std::string found;   // and the value found
};

// The cause at which the last VELAChecksumFileVerify of this thread stopped.
ChecksumFailure LastChecksumFailure();

// The line (without newline) for the file `name` in the current working directory: the checksum
// command's output line for it, the anchor and the sample at a new offset. Symbolic links (not
// followed), devices and FIFOs get the output the verifier substitutes ("0 <link length>",
// "0 0"). 0; -1 when the command fails or prints nothing; VELA_CKSUM_ERR_STAT when `name` cannot
// be examined; or another VELAFileFingerprint code. The command is run as `command` says.
int MakeChecksumLine(const std::string &name, std::string *line,
                     const ChecksumCommand &command = {});

}  // namespace updater
