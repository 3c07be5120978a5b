// The PKI vault: its key and nonce built from the unit's identity (serial, internal MAC addresses,
// processor or, for the legacy key, /proc/cpuinfo), and opening, loading and sealing the vault.
// Keys, digests and vault content live in guarded memory, wiped when released; none of them, nor
// any byte of the vault, is ever logged. A new vault replaces the old one only once complete, with
// the old one's owner and mode.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "updater/common/fixed_paths.h"
#include "updater/hooks/updater_hook.h"
#include "vlib_error.h"
#include "vlib_file_replace.h"
#include "vlib_guarded.h"
#include "vlib_identity.h"
#include "vlib_log.h"
#include "vlib_platform.h"
#include "vlib_scoped.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater_hook_pre_lib";

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kDigestSize = 16;
constexpr size_t kSerialSize = 36;
constexpr unsigned kMaxInterfaces = 65535;
constexpr size_t kMacSize = 6;
constexpr size_t kMacLineLength = 13;  // 12 hexadecimal digits and a line break
constexpr mode_t kNewVaultMode = 0400;

static_assert(kPkiVaultSize == kPkiVaultContentSize + crypto_secretbox_MACBYTES);
static_assert(kKeySize == 32 && kNonceSize == 24);

using UniqueCLine = vela::UniqueMalloc<char>;

bool DigestSizeOk(size_t size) {
    return size >= crypto_generichash_BYTES_MIN && size <= crypto_generichash_BYTES_MAX;
}

// A BLAKE2b state, wiped when the scope ends.
class HashState {
  public:
    explicit HashState(size_t outputSize) : outputSize_(outputSize) {
        crypto_generichash_init(&state_, nullptr, 0, outputSize);
    }
    ~HashState() { sodium_memzero(&state_, sizeof(state_)); }
    HashState(const HashState &) = delete;
    HashState &operator=(const HashState &) = delete;

    void Update(const unsigned char *data, size_t size) {
        crypto_generichash_update(&state_, data, size);
    }
    bool Final(unsigned char *out) {
        return crypto_generichash_final(&state_, out, outputSize_) == 0;
    }

  private:
    crypto_generichash_state state_{};
    size_t outputSize_;
};

// The hardware serial text in guarded memory; false when it cannot be read.
bool ReadSerial(vela::GuardedBytes &serial) {
    if (!serial) {
        return false;
    }
    return VLIBCHwSerialGet(reinterpret_cast<char *>(serial.data()),
                            static_cast<int>(serial.size())) == 0;
}

// BLAKE2b of `size` bytes over the serial text (up to its terminator).
bool SerialHash(unsigned char *out, size_t size) {
    vela::GuardedBytes serial(kSerialSize);
    if (!ReadSerial(serial)) {
        return false;
    }
    const auto *text = serial.data();
    const size_t length = strnlen(reinterpret_cast<const char *>(text), serial.size());
    return crypto_generichash(out, size, text, length, nullptr, 0) == 0;
}

// The count of internal network interfaces; 0 when unreadable or out of range.
unsigned InterfaceCount() {
    vela::UniqueFile entry(fopen(vela::platform::kInternalNetifNum, "re"));
    if (!entry) {
        return 0;
    }
    unsigned count = 0;
    if (fscanf(entry.get(), "%u", &count) != 1 || count > kMaxInterfaces) {
        return 0;
    }
    return count;
}

// Appends the six bytes of one address line ("001132aabb01\n") at `out`.
bool ParseMacLine(const char *line, size_t length, unsigned char *out) {
    if (length != kMacLineLength) {
        return false;
    }
    unsigned bytes[kMacSize] = {};
    if (sscanf(line, "%02x%02x%02x%02x%02x%02x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
               &bytes[4], &bytes[5]) != static_cast<int>(kMacSize)) {
        return false;
    }
    for (size_t i = 0; i < kMacSize; ++i) {
        out[i] = static_cast<unsigned char>(bytes[i]);
    }
    sodium_memzero(bytes, sizeof(bytes));
    return true;
}

// Feeds every line of /proc/cpuinfo but the frequency and bogomips lines, which change between
// boots, into a 16-byte digest.
bool CpuInfoDigest(unsigned char *out) {
    vela::UniqueFile cpuinfo(fopen(updater::kCpuInfo, "re"));
    if (!cpuinfo) {
        return false;
    }
    HashState state(kDigestSize);
    char *raw = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&raw, &capacity, cpuinfo.get())) > 0) {
        const std::string_view line(raw, static_cast<size_t>(length));
        if (line.find("cpu MHz\t\t:") != std::string_view::npos ||
            line.find("bogomips\t:") != std::string_view::npos) {
            continue;
        }
        state.Update(reinterpret_cast<const unsigned char *>(raw), line.size());
    }
    UniqueCLine lineBuffer(raw);
    const bool complete = ferror(cpuinfo.get()) == 0;
    return complete && state.Final(out);
}

// The key of three 16-byte digests: serial, MAC and, last, the processor digest of the recipe.
bool BuildKey(unsigned char *key, bool (*processorDigest)(unsigned char *out)) {
    vela::GuardedBytes digest(kDigestSize);
    if (!digest) {
        return false;
    }
    HashState state(kKeySize);
    if (!SerialDigestGet(digest.data(), digest.size())) {
        return false;
    }
    state.Update(digest.data(), digest.size());
    sodium_memzero(digest.data(), digest.size());
    if (!MacDigestGet(digest.data(), digest.size())) {
        return false;
    }
    state.Update(digest.data(), digest.size());
    sodium_memzero(digest.data(), digest.size());
    if (!processorDigest(digest.data())) {
        return false;
    }
    state.Update(digest.data(), digest.size());
    return state.Final(key);
}

bool CurrentProcessorDigest(unsigned char *out) {
    return CpuDigestGet(out, kDigestSize);
}

bool LegacyKeyGet(unsigned char *key) {
    return BuildKey(key, CpuInfoDigest);
}

// Calls `step(done)` (a read or write of the bytes from offset `done` on) until `size` bytes have
// moved, retrying on EINTR; false on an error or an early end of file.
template <class Step>
bool TransferAll(size_t size, Step step) {
    size_t done = 0;
    while (done < size) {
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += static_cast<size_t>(moved);
    }
    return true;
}

// Reads the whole vault from `fd`; false on a short read.
bool ReadVault(int fd, unsigned char *sealed) {
    return TransferAll(kPkiVaultSize,
                       [&](size_t done) { return read(fd, sealed + done, kPkiVaultSize - done); });
}

// Closes `file` and logs a failed close.
void CloseVault(vela::UniqueFd &file) {
    if (close(file.release()) != 0) {
        VLOG_PLAIN(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
    }
}

// One way of reading the vault: the key it is opened with, and whether each way it can fail to open
// is named. The check for the current key names none of them: a vault that is missing, is no vault
// or does not open with that key simply is not current.
struct VaultReading {
    bool (*getKey)(unsigned char *key);
    const char *keyFailure;
    bool namesFailures;
};

const VaultReading kCurrentKeyReading{
    [](unsigned char *key) { return PKIVaultKeyGet(key, kKeySize); }, "fail to get key", false};
const VaultReading kLegacyKeyReading{LegacyKeyGet, "fail to get legacy key", true};

// Logs why the vault does not open, where `reading` names that.
void LogNotOpened(const VaultReading &reading, int priority, const char *why) {
    if (reading.namesFailures) {
        VLOG_PLAIN(priority, "%s", why);
    }
}

// Reads the vault and opens it with the key of `reading` into `content` (496 bytes); true when it
// opens. A failed close is logged once the vault was read whole and, where failures are named, on
// every way out after the open.
bool UnsealVault(const VaultReading &reading, unsigned char *content) {
    vela::GuardedBytes key(kKeySize);
    if (!key || !reading.getKey(key.data())) {
        VLOG_PLAIN(LOG_ERR, "%s", reading.keyFailure);
        return false;
    }
    unsigned char nonce[kNonceSize] = {};
    if (!PKIVaultNonceGet(nonce, sizeof(nonce))) {
        VLOG_PLAIN(LOG_ERR, "fail to get nonce");
        return false;
    }
    vela::UniqueFd file(open(updater::kPkiVaultPath, O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (reading.namesFailures) {
            VLOG_PLAIN(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
        }
        return false;
    }
    struct stat info {};
    unsigned char sealed[kPkiVaultSize] = {};
    bool read = false;
    if (fstat(file.get(), &info) != 0) {
        // no message: the status of an open file is not expected to fail
    } else if (!S_ISREG(info.st_mode)) {
        LogNotOpened(reading, LOG_CRIT, "invalid Vault: !S_ISREG");
    } else if (info.st_size != static_cast<off_t>(kPkiVaultSize)) {
        LogNotOpened(reading, LOG_CRIT, "invalid Vault: st_size");
    } else if (!ReadVault(file.get(), sealed)) {
        VLOG_PLAIN(LOG_ERR, "unable to read the Vault");
    } else {
        read = true;
    }
    const bool opens =
        read && crypto_secretbox_open_easy(content, sealed, kPkiVaultSize, nonce, key.data()) == 0;
    if (read && !opens) {
        LogNotOpened(reading, LOG_ERR, "fail to decrypt vault");
    }
    if (read || reading.namesFailures) {
        CloseVault(file);
    }
    return opens;
}

// Logs a failed step of writing the vault, with the error text.
void LogFlushFailure(const char *step) {
    VLOG_PLAIN(LOG_CRIT, "unable to flush the Vault (%s), %s", step, strerror(errno));
}

// Writes the sealed vault to a temporary file beside the vault and renames it onto the vault. It
// keeps the owner and mode of the vault it replaces; a new vault gets mode 0400. On failure the
// old vault stays whole and no temporary file is left.
bool ReplaceVault(const unsigned char *sealed) {
    vela::kv::Replacement file;
    if (file.Begin(updater::kPkiVaultPath, kNewVaultMode) != 0) {
        LogFlushFailure("open");
        return false;
    }
    const int fd = fileno(file.stream());
    struct stat old {};
    if (stat(updater::kPkiVaultPath, &old) == 0 && S_ISREG(old.st_mode)) {
        file.SetOwnerAndMode(old.st_uid, old.st_gid, old.st_mode);
    } else if (fchmod(fd, kNewVaultMode) != 0) {
        LogFlushFailure("open");
        return false;
    }
    if (fwrite(sealed, 1, kPkiVaultSize, file.stream()) != kPkiVaultSize ||
        fflush(file.stream()) != 0) {
        LogFlushFailure("write");
        return false;
    }
    if (fsync(fd) != 0) {
        LogFlushFailure("fsync");
        return false;
    }
    if (file.Commit() != 0) {
        LogFlushFailure(VLIBCErrGet() == VLIB_ERR_RENAME ? "rename" : "close");
        return false;
    }
    return true;
}

}  // namespace

bool SerialDigestGet(unsigned char *out, size_t size) {
    return out != nullptr && DigestSizeOk(size) && SerialHash(out, size);
}

bool PKIVaultNonceGet(unsigned char *nonce, size_t size) {
    return nonce != nullptr && size == kNonceSize && SerialHash(nonce, size);
}

bool MacDigestGet(unsigned char *out, size_t size) {
    if (out == nullptr || !DigestSizeOk(size)) {
        return false;
    }
    const unsigned count = InterfaceCount();
    if (count == 0) {
        return false;
    }
    const size_t total = kMacSize * count;
    vela::GuardedBytes macs(total);
    if (!macs) {
        return false;
    }
    vela::UniqueFile entry(fopen(vela::platform::kMacAddresses, "re"));
    if (!entry) {
        return false;
    }
    char *raw = nullptr;
    size_t capacity = 0;
    size_t gathered = 0;
    bool parsed = true;
    ssize_t length;
    while (parsed && gathered < total && (length = getline(&raw, &capacity, entry.get())) > 0) {
        parsed = ParseMacLine(raw, static_cast<size_t>(length), macs.data() + gathered);
        gathered += kMacSize;
    }
    if (raw != nullptr) {
        sodium_memzero(raw, capacity);
    }
    UniqueCLine lineBuffer(raw);
    if (!parsed || gathered < total) {
        return false;
    }
    return crypto_generichash(out, size, macs.data(), total, nullptr, 0) == 0;
}

bool CpuDigestGet(unsigned char *out, size_t size) {
    if (out == nullptr || !DigestSizeOk(size)) {
        return false;
    }
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    unsigned char input[4 + 48 + 1] = {};
    memcpy(input, &eax, 4);
    char brand[48 + 1] = {};
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned regs[4] = {};
            __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            memcpy(brand + 16 * leaf, regs, sizeof(regs));
        }
    }
    const size_t brandLength = strnlen(brand, 48);
    memcpy(input + 4, brand, brandLength);
    const bool hashed = crypto_generichash(out, size, input, 4 + brandLength, nullptr, 0) == 0;
    sodium_memzero(input, sizeof(input));
    sodium_memzero(brand, sizeof(brand));
    return hashed;
#else
    return false;
#endif
}

bool PKIVaultKeyGet(unsigned char *key, size_t size) {
    return key != nullptr && size == kKeySize && BuildKey(key, CurrentProcessorDigest);
}

bool PKIVaultIsCurrent(void) {
    vela::GuardedBytes content(kPkiVaultContentSize);
    return content && UnsealVault(kCurrentKeyReading, content.data());
}

bool PKIVaultLoadLegacy(unsigned char *content, size_t size) {
    if (content == nullptr || size != kPkiVaultContentSize) {
        return false;
    }
    return UnsealVault(kLegacyKeyReading, content);
}

bool PKIVaultFlush(const unsigned char *content, size_t size) {
    if (content == nullptr || size != kPkiVaultContentSize) {
        return false;
    }
    vela::GuardedBytes key(kKeySize);
    if (!key || !PKIVaultKeyGet(key.data(), key.size())) {
        VLOG_PLAIN(LOG_ERR, "fail to get key");
        return false;
    }
    unsigned char nonce[kNonceSize] = {};
    if (!PKIVaultNonceGet(nonce, sizeof(nonce))) {
        VLOG_PLAIN(LOG_ERR, "fail to get nonce");
        return false;
    }
    unsigned char sealed[kPkiVaultSize] = {};
    if (crypto_secretbox_easy(sealed, content, kPkiVaultContentSize, nonce, key.data()) != 0) {
        VLOG_PLAIN(LOG_CRIT, "unable to flush the Vault (encrypt)");
        return false;
    }
    return ReplaceVault(sealed);
}
