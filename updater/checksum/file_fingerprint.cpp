// VELAFileFingerprint: the sampled byte sum of a checksum-file line. Special files get fixed
// values, a symbolic link is never followed, and a regular file is read only at the sample offset
// (moved back so that the four sampled bytes lie inside the file), through a descriptor of the
// very file that was looked at, opened without waiting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "updater/checksum/checksum_file.h"
#include "vlib_scoped.h"

namespace {

constexpr int kSampleBytes = 4;

// Offset and sample of the file types that are never read.
struct FixedSample {
    int64_t offset;
    int64_t sample;
};
constexpr FixedSample kBlockDevice{117, 2552};
constexpr FixedSample kCharDevice{130, 1814};
constexpr FixedSample kFifo{51, 1824};
constexpr FixedSample kEmptyFile{0, 2767};

int StoreFixed(FixedSample fixed, int64_t *pAnchor, int64_t *pSample, int64_t *pLength) {
    *pAnchor = fixed.offset;
    *pSample = fixed.sample;
    *pLength = 0;
    return VELA_CKSUM_OK;
}

// Moves an offset whose four bytes would reach the end of the file back inside it.
int64_t OffsetInsideFile(int64_t offset, int64_t length) {
    if (offset < length - (kSampleBytes - 1)) {  // offset + 3 < length, without overflow
        return offset;
    }
    if (offset <= kSampleBytes - 1) {
        return length < kSampleBytes ? 0 : length - kSampleBytes;
    }
    return offset - kSampleBytes;
}

// Sum of up to four bytes of the open file `fd` at `offset` (missing bytes of a short file count
// 0).
int SampleAt(int fd, int64_t offset, int64_t length, int64_t *pSample) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
        return VELA_CKSUM_ERR_SEEK;
    }
    unsigned char bytes[kSampleBytes] = {};
    const size_t wanted = static_cast<size_t>(length < kSampleBytes ? length : kSampleBytes);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = read(fd, bytes + got, wanted - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < wanted) {
        return VELA_CKSUM_ERR_READ;
    }
    *pSample = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return VELA_CKSUM_OK;
}

// The fingerprint of the file `st` describes; `openFile` gives a descriptor to sample it through
// (or -1), asked for only once the sample offset is known.
template <class Opener>
int Fingerprint(const struct stat &st, Opener openFile, int64_t *pAnchor, int64_t *pSample,
                int64_t *pLength) {
    if (S_ISBLK(st.st_mode)) {
        return StoreFixed(kBlockDevice, pAnchor, pSample, pLength);
    }
    if (S_ISCHR(st.st_mode)) {
        return StoreFixed(kCharDevice, pAnchor, pSample, pLength);
    }
    if (S_ISFIFO(st.st_mode)) {
        return StoreFixed(kFifo, pAnchor, pSample, pLength);
    }
    const int64_t length = st.st_size;
    if (length == 0) {
        return StoreFixed(kEmptyFile, pAnchor, pSample, pLength);
    }
    int64_t offset = 0;
    if (*pAnchor < 0) {
        offset = static_cast<int64_t>(random()) % length;
    } else {
        offset = *pAnchor - length;
        if (offset < 0) {
            return VELA_CKSUM_ERR_ANCHOR;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        *pAnchor = offset;
        *pSample = offset;
        *pLength = length;
        return VELA_CKSUM_OK;
    }
    offset = OffsetInsideFile(offset, length);
    const int fd = openFile();
    if (fd < 0) {
        return VELA_CKSUM_ERR_OPEN;
    }
    int64_t sample = 0;
    const int result = SampleAt(fd, offset, length, &sample);
    if (result != VELA_CKSUM_OK) {
        return result;
    }
    *pAnchor = offset;
    *pSample = sample;
    *pLength = length;
    return VELA_CKSUM_OK;
}

}  // namespace

vela::UniqueFd updater::OpenLookedAt(int dirFd, const char *name, const struct stat &st) {
    vela::UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd || fstat(fd.get(), &opened) != 0 ||
        (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        return vela::UniqueFd();
    }
    return fd;
}

int updater::FileFingerprintAt(int dirFd, const char *name, int64_t *pAnchor, int64_t *pSample,
                               int64_t *pLength) {
    if (name == nullptr || pAnchor == nullptr || pSample == nullptr || pLength == nullptr) {
        return VELA_CKSUM_ERR_BAD_DIR;
    }
    struct stat st {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return VELA_CKSUM_ERR_STAT;
    }
    vela::UniqueFd held;
    const auto openFile = [&] {
        held = OpenLookedAt(dirFd, name, st);
        return held.get();
    };
    return Fingerprint(st, openFile, pAnchor, pSample, pLength);
}

int updater::FileFingerprintOf(const struct stat &st, int fd, int64_t *pAnchor, int64_t *pSample,
                               int64_t *pLength) {
    if (pAnchor == nullptr || pSample == nullptr || pLength == nullptr) {
        return VELA_CKSUM_ERR_BAD_DIR;
    }
    return Fingerprint(
        st, [fd] { return fd; }, pAnchor, pSample, pLength);
}

extern "C" int VELAFileFingerprint(const char *szPath, int64_t *pAnchor, int64_t *pSample,
                                   int64_t *pLength) {
    return updater::FileFingerprintAt(AT_FDCWD, szPath, pAnchor, pSample, pLength);
}
