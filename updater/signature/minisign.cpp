// minisign's formats read strictly, and the signature checks, the secret key's unlocking and the
// signing done with libsodium. Nothing here is cryptography of its own: the files are parsed and
// libsodium's Ed25519, BLAKE2b and scrypt do the rest.
#include "updater/signature/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace updater::signature {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Each decoded block opens with two-byte tags like these: a public key or signature has one,
// naming its algorithm; a secret key has three in a row, naming the signature algorithm, the key
// derivation (kScrypt, or kNoKdf for a key kept without a password) and the checksum algorithm.
constexpr char kEd25519[2] = {'E', 'd'};           // public keys, secret keys, legacy signatures
constexpr char kPrehashedEd25519[2] = {'E', 'D'};  // signatures over the BLAKE2b-512 of the file
constexpr char kScrypt[2] = {'S', 'c'};
constexpr char kNoKdf[2] = {'\0', '\0'};
constexpr char kBlake2b[2] = {'B', '2'};
constexpr size_t kChecksumBytes = 32;
constexpr size_t kSaltBytes = 32;
// The key derivation's bounds: minisign makes keys with 2^25 operations and 1 GiB of memory.
constexpr uint64_t kOpsLimitMax = uint64_t{1} << 32;
// UnlockSecretKey checks the limits a key file stores against these bounds before deriving
// anything, so the file cannot set the cost of a derivation beyond them.
constexpr uint64_t kMemLimitMax = uint64_t{1} << 31;

// Splits a file into exactly `count` lines. Every line ends with "\n", except that the last one may
// lack it; a carriage return or a NUL byte anywhere refuses the file.
bool SplitLines(std::string_view text, size_t count, std::vector<std::string_view> *lines,
                std::string *reason) {
    // An empty text would yield zero lines and be reported only as a wrong count; it is refused
    // here with its own reason.
    if (text.empty()) {
        *reason = "the file is empty";
        return false;
    }
    if (text.find('\r') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
        *reason = "the file holds a carriage return or a NUL byte";
        return false;
    }
    lines->clear();
    // Example with count 2: "a\nb\n" gives "a" and "b" and stops at the end; "a\nb" gives the same
    // lines; "a\nb\n\n" would need a third, empty line and is refused.
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        // Checked before each push, so a file with too many lines is refused as soon as one line
        // too many begins, without collecting the rest.
        if (lines->size() == count) {
            *reason = "the file has more than " + std::to_string(count) + " lines";
            return false;
        }
        lines->push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines->size() != count) {
        *reason = "the file has " + std::to_string(lines->size()) + " lines instead of " +
                  std::to_string(count);
        return false;
    }
    return true;
}

bool Comment(std::string_view line, std::string_view prefix, size_t number, std::string *comment,
             std::string *reason) {
    // A line shorter than the prefix fails this test, so the subtraction below never underflows.
    if (line.substr(0, prefix.size()) != prefix) {
        *reason = "line " + std::to_string(number) + " does not begin with \"" +
                  std::string(prefix) + "\"";
        return false;
    }
    // The limit counts the comment alone, without its prefix.
    if (line.size() - prefix.size() > kCommentMax) {
        *reason = "the comment of line " + std::to_string(number) + " is longer than " +
                  std::to_string(kCommentMax) + " bytes";
        return false;
    }
    *comment = line.substr(prefix.size());
    return true;
}

// Decodes line `number`, base64 with padding, into exactly `size` bytes.
bool Base64Block(std::string_view line, size_t number, uint8_t *out, size_t size,
                 std::string *reason) {
    // Three spare bytes let a line that decodes a little past `size` be reported with its actual
    // length below; a longer one makes the decoding fail for lack of room and is reported as not
    // base64.
    std::vector<uint8_t> bytes(size + 3);
    size_t length = 0;
    const char *end = nullptr;
    // `end` must reach the line's end: trailing characters that the decoder stops at refuse the
    // line.
    if (line.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size()) {
        *reason = "line " + std::to_string(number) + " is not base64";
        return false;
    }
    if (length != size) {
        *reason = "line " + std::to_string(number) + " holds " + std::to_string(length) +
                  " bytes instead of " + std::to_string(size);
        return false;
    }
    std::copy_n(bytes.begin(), size, out);
    return true;
}

// Exactly two bytes are compared; the tags carry no terminator.
bool SameTag(const uint8_t *bytes, const char (&tag)[2]) {
    return memcmp(bytes, tag, 2) == 0;
}

// bytes[7] ends up as the most significant byte: {0x01, 0, 0, 0, 0, 0, 0, 0} gives 1.
uint64_t LittleEndian64(const uint8_t *bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::string Base64(const uint8_t *bytes, size_t size) {
    // The encoded length includes a terminating NUL; the resize drops it from the string.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(strlen(text.c_str()));
    return text;
}

// BLAKE2b-256 of the algorithm tag, the key id and the secret key: the check that the key was
// unlocked with the right password.
std::array<uint8_t, kChecksumBytes> SecretKeyChecksum(const KeyId &keyId, const uint8_t *key) {
    std::array<uint8_t, kChecksumBytes> checksum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, reinterpret_cast<const uint8_t *>(kEd25519), 2);
    crypto_generichash_update(&state, keyId.data(), keyId.size());
    crypto_generichash_update(&state, key, kSecretKeyBytes);
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    return checksum;
}

// Whether the secret key's second half is the public key of its first half (its seed).
bool SecretKeyConsistent(const uint8_t *key) {
    vela::GuardedBytes derived(kSecretKeyBytes);
    std::array<uint8_t, kPublicKeyBytes> publicKey{};
    // libsodium's secret key is the seed followed by its public key, so the key regenerated from
    // the first half matches all of the stored bytes only when the second half is the seed's
    // public key.
    return derived && crypto_sign_seed_keypair(publicKey.data(), derived.data(), key) == 0 &&
           sodium_memcmp(derived.data(), key, kSecretKeyBytes) == 0;
}

bool ValidComment(const std::string &comment, const char *which, std::string *reason) {
    if (comment.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
        comment.size() > kCommentMax) {
        *reason = std::string("the ") + which + " comment holds a line break or is longer than " +
                  std::to_string(kCommentMax) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

bool InitCrypto() {
    // sodium_init runs once, on the first call; its result is kept, so a failure is reported on
    // every later call too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string KeyIdText(const KeyId &keyId) {
    char text[17];
    // Sixteen uppercase hexadecimal digits of the id's first eight bytes read little-endian, so
    // the id's last byte is printed first.
    snprintf(text, sizeof(text), "%016llX",
             static_cast<unsigned long long>(LittleEndian64(keyId.data())));
    return text;
}

bool ParsePublicKey(std::string_view text, PublicKey *out, std::string *reason) {
    std::vector<std::string_view> lines;
    std::string comment;
    // Layout: the algorithm tag, the key id, the public key.
    uint8_t block[2 + kKeyIdBytes + kPublicKeyBytes];
    if (text.size() > kKeyFileMax) {
        *reason = "the file is larger than " + std::to_string(kKeyFileMax) + " bytes";
        return false;
    }
    // The untrusted comment is checked for its prefix and length and then dropped.
    if (!SplitLines(text, 2, &lines, reason) ||
        !Comment(lines[0], kUntrustedPrefix, 1, &comment, reason) ||
        !Base64Block(lines[1], 2, block, sizeof(block), reason)) {
        return false;
    }
    if (!SameTag(block, kEd25519)) {
        *reason = "not an Ed25519 public key";
        return false;
    }
    std::copy_n(block + 2, kKeyIdBytes, out->keyId.begin());
    std::copy_n(block + 2 + kKeyIdBytes, kPublicKeyBytes, out->key.begin());
    return true;
}

bool ParseSignature(std::string_view text, Signature *out, std::string *reason) {
    std::vector<std::string_view> lines;
    std::string comment;
    uint8_t block[2 + kKeyIdBytes + kSignatureBytes];
    if (text.size() > kSignatureFileMax) {
        *reason = "the file is larger than " + std::to_string(kSignatureFileMax) + " bytes";
        return false;
    }
    if (!SplitLines(text, 4, &lines, reason) ||
        !Comment(lines[0], kUntrustedPrefix, 1, &comment, reason) ||
        !Base64Block(lines[1], 2, block, sizeof(block), reason)) {
        return false;
    }
    // Legacy signatures are named separately so the reason tells them apart from an unknown
    // algorithm.
    if (SameTag(block, kEd25519)) {
        *reason = "a legacy signature (\"Ed\", over the whole file), not a prehashed one (\"ED\")";
        return false;
    }
    if (!SameTag(block, kPrehashedEd25519)) {
        *reason = "an unknown signature algorithm";
        return false;
    }
    // The trusted comment is stored as read; VerifySignature checks it through the global
    // signature.
    if (!Comment(lines[2], kTrustedPrefix, 3, &out->trustedComment, reason) ||
        !Base64Block(lines[3], 4, out->globalSignature.data(), kSignatureBytes, reason)) {
        return false;
    }
    std::copy_n(block + 2, kKeyIdBytes, out->keyId.begin());
    std::copy_n(block + 2 + kKeyIdBytes, kSignatureBytes, out->signature.begin());
    return true;
}

bool ParseSecretKeyFile(std::string_view text, SecretKeyFile *out, std::string *reason) {
    std::vector<std::string_view> lines;
    std::string comment;
    // Layout: three tags (6 bytes), salt, ops limit and memory limit (8 bytes each,
    // little-endian), then the sealed key id, secret key and checksum.
    uint8_t block[6 + kSaltBytes + 16 + sizeof(out->sealed)];
    if (text.size() > kKeyFileMax) {
        *reason = "the file is larger than " + std::to_string(kKeyFileMax) + " bytes";
        return false;
    }
    if (!SplitLines(text, 2, &lines, reason) ||
        !Comment(lines[0], kUntrustedPrefix, 1, &comment, reason) ||
        !Base64Block(lines[1], 2, block, sizeof(block), reason)) {
        return false;
    }
    if (!SameTag(block, kEd25519) || !SameTag(block + 4, kBlake2b)) {
        *reason = "not an Ed25519 secret key with a BLAKE2b checksum";
        return false;
    }
    if (!SameTag(block + 2, kScrypt) && !SameTag(block + 2, kNoKdf)) {
        *reason = "an unknown key derivation";
        return false;
    }
    // The salt and limits are copied even for a key without derivation, where UnlockSecretKey
    // ignores them.
    out->encrypted = SameTag(block + 2, kScrypt);
    std::copy_n(block + 6, kSaltBytes, out->salt.begin());
    out->opsLimit = LittleEndian64(block + 6 + kSaltBytes);
    out->memLimit = LittleEndian64(block + 6 + kSaltBytes + 8);
    std::copy_n(block + 6 + kSaltBytes + 16, out->sealed.size(), out->sealed.begin());
    return true;
}

Prehash PrehashOf(std::string_view bytes) {
    Prehash prehash{};
    // An unkeyed BLAKE2b of the whole file, sized by Prehash; VerifySignature and
    // SignatureFileText sign and check this digest, never the file itself.
    crypto_generichash(prehash.data(), prehash.size(),
                       reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), nullptr, 0);
    return prehash;
}

bool VerifySignature(const PublicKey &key, const Signature &signature, const Prehash &prehash,
                     std::string *reason) {
    // Key ids are compared first so a signature made with another key gets a reason naming both
    // ids rather than a bare verification failure.
    if (key.keyId != signature.keyId) {
        *reason =
            "signed by key " + KeyIdText(signature.keyId) + ", not by key " + KeyIdText(key.keyId);
        return false;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), prehash.data(), prehash.size(),
                                    key.key.data()) != 0) {
        *reason = "the signature does not verify with key " + KeyIdText(key.keyId);
        return false;
    }
    // The global signature covers the signature bytes followed by the trusted comment's bytes,
    // without a separator; it binds the comment to this signature.
    std::vector<uint8_t> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), covered.data(),
                                    covered.size(), key.key.data()) != 0) {
        *reason =
            "the global signature (over the signature and its trusted comment) does not "
            "verify with key " +
            KeyIdText(key.keyId);
        return false;
    }
    return true;
}

bool UnlockSecretKey(const SecretKeyFile &file, std::string_view password, SecretKey *out,
                     std::string *reason) {
    vela::GuardedBytes opened(file.sealed.size());
    // `out->key` must already own guarded memory; the unlocked key is only copied into it at the
    // end.
    if (!opened || !out->key) {
        *reason = "no guarded memory for the secret key";
        return false;
    }
    std::copy(file.sealed.begin(), file.sealed.end(), opened.data());
    if (file.encrypted) {
        // The bounds are checked before the derivation runs, so out-of-range costs fail without
        // spending time or memory.
        if (file.opsLimit < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
            file.opsLimit > kOpsLimitMax ||
            file.memLimit < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN ||
            file.memLimit > kMemLimitMax) {
            *reason = "the key derivation's cost is out of bounds";
            return false;
        }
        vela::GuardedBytes stream(file.sealed.size());
        // The derivation yields a key stream as long as the sealed bytes; XORing it in undoes the
        // encryption, and with a wrong password it gives other bytes, which the checksum then
        // rejects.
        if (!stream || crypto_pwhash_scryptsalsa208sha256(
                           stream.data(), stream.size(), password.data(), password.size(),
                           file.salt.data(), file.opsLimit, file.memLimit) != 0) {
            *reason = "the key derivation failed (not enough memory?)";
            return false;
        }
        for (size_t i = 0; i < stream.size(); ++i) {
            opened.data()[i] ^= stream.data()[i];
        }
    }
    // The opened bytes hold, in order: the key id, the secret key, its checksum.
    std::copy_n(opened.data(), kKeyIdBytes, out->keyId.begin());
    const uint8_t *key = opened.data() + kKeyIdBytes;
    const uint8_t *checksum = key + kSecretKeyBytes;
    const std::array<uint8_t, kChecksumBytes> expected = SecretKeyChecksum(out->keyId, key);
    // minisign leaves the checksum of a key without a password zeroed.
    const bool checksumOk = sodium_memcmp(checksum, expected.data(), kChecksumBytes) == 0 ||
                            (!file.encrypted && sodium_is_zero(checksum, kChecksumBytes) == 1);
    // Both tests must pass: the checksum catches a wrong password, and the consistency check
    // catches a key whose halves disagree even when a zeroed checksum was accepted.
    if (!checksumOk || !SecretKeyConsistent(key)) {
        *reason =
            file.encrypted ? "wrong password, or a damaged secret key" : "a damaged secret key";
        return false;
    }
    std::copy_n(key, kSecretKeyBytes, out->key.data());
    return true;
}

bool SignatureFileText(const SecretKey &key, const Prehash &prehash,
                       const std::string &untrustedComment, const std::string &trustedComment,
                       std::string *text, std::string *reason) {
    // Refusing line breaks and NUL bytes in the comments keeps the written text to exactly four
    // lines, as ParseSignature requires.
    if (!ValidComment(untrustedComment, "untrusted", reason) ||
        !ValidComment(trustedComment, "trusted", reason)) {
        return false;
    }
    uint8_t block[2 + kKeyIdBytes + kSignatureBytes];
    std::copy_n(kPrehashedEd25519, 2, block);
    std::copy(key.keyId.begin(), key.keyId.end(), block + 2);
    uint8_t *signature = block + 2 + kKeyIdBytes;
    // Always a prehashed signature ("ED") over `prehash`, never a legacy one over a whole file.
    crypto_sign_detached(signature, nullptr, prehash.data(), prehash.size(), key.key.data());
    // The global signature is made over the same concatenation that VerifySignature checks:
    // signature bytes, then trusted comment.
    std::vector<uint8_t> covered(signature, signature + kSignatureBytes);
    covered.insert(covered.end(), trustedComment.begin(), trustedComment.end());
    uint8_t global[kSignatureBytes];
    crypto_sign_detached(global, nullptr, covered.data(), covered.size(), key.key.data());
    *text = std::string(kUntrustedPrefix) + untrustedComment + "\n" + Base64(block, sizeof(block)) +
            "\n" + std::string(kTrustedPrefix) + trustedComment + "\n" +
            Base64(global, sizeof(global)) + "\n";
    return true;
}

std::string PublicKeyFileText(const SecretKey &key) {
    uint8_t block[2 + kKeyIdBytes + kPublicKeyBytes];
    std::copy_n(kEd25519, 2, block);
    std::copy(key.keyId.begin(), key.keyId.end(), block + 2);
    // The public key is taken from the secret key's second half, starting at offset
    // kPublicKeyBytes.
    std::copy_n(key.key.data() + kPublicKeyBytes, kPublicKeyBytes, block + 2 + kKeyIdBytes);
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           Base64(block, sizeof(block)) + "\n";
}

}  // namespace updater::signature
