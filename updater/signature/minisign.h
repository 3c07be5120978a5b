// minisign's file formats, read strictly: public key files, signature files and secret key files,
// each a few text lines around base64 blocks; and what is done with them through libsodium:
// a signature checked against a key (Ed25519 over the BLAKE2b-512 of the signed file, and the
// global signature over the signature and its trusted comment), a secret key unlocked with its
// password (scrypt) and a file signed. Only the prehashed kind of signature ("ED") is made or
// accepted; every refusal carries a reason in words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vlib_guarded.h"

namespace updater::signature {

inline constexpr size_t kKeyIdBytes = 8;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;
inline constexpr size_t kSecretKeyBytes = 64;
inline constexpr size_t kPrehashBytes = 64;  // BLAKE2b-512 of the signed file
// The longest comment (untrusted or trusted) taken from a file, without its prefix.
inline constexpr size_t kCommentMax = 1024;
// The largest key or signature file read.
inline constexpr size_t kKeyFileMax = 4096;
inline constexpr size_t kSignatureFileMax = 8192;

using KeyId = std::array<uint8_t, kKeyIdBytes>;

// Initialises libsodium (once; later calls only answer). False when it cannot be used.
bool InitCrypto();

using Prehash = std::array<uint8_t, kPrehashBytes>;

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, kPublicKeyBytes> key{};
};

struct Signature {
    KeyId keyId{};
    std::array<uint8_t, kSignatureBytes> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<uint8_t, kSignatureBytes> globalSignature{};
};

// A secret key file as read, still locked by its password when `encrypted`.
struct SecretKeyFile {
    bool encrypted = false;
    std::array<uint8_t, 32> salt{};
    uint64_t opsLimit = 0;
    uint64_t memLimit = 0;
    std::array<uint8_t, kKeyIdBytes + kSecretKeyBytes + 32> sealed{};  // key id, key, checksum
};

// An unlocked secret key, kept in guarded memory (libsodium is initialised first).
struct SecretKey {
    KeyId keyId{};
    bool cryptoReady = InitCrypto();
    vela::GuardedBytes key{kSecretKeyBytes};
};

// A key id as minisign prints it: the eight bytes as one little-endian number, 16 capital hex
// digits.
std::string KeyIdText(const KeyId &keyId);

// Each parser takes a whole file's bytes and fills `out`; false with `reason` set when the text is
// not exactly the format: lines end with "\n" (the last one may lack it), nothing follows the
// last line, comments are at most kCommentMax bytes, blocks are base64 of exactly their length.
bool ParsePublicKey(std::string_view text, PublicKey *out, std::string *reason);
bool ParseSignature(std::string_view text, Signature *out, std::string *reason);
bool ParseSecretKeyFile(std::string_view text, SecretKeyFile *out, std::string *reason);

// The BLAKE2b-512 of `bytes`, the prehash that "ED" signatures sign.
Prehash PrehashOf(std::string_view bytes);

// Whether `signature` is `key`'s signature of the file whose prehash is `prehash`, with a valid
// global signature; false with `reason` set otherwise (the key ids must match).
bool VerifySignature(const PublicKey &key, const Signature &signature, const Prehash &prehash,
                     std::string *reason);

// Unlocks `file` with `password` (ignored for a key without one) into `out`; false with `reason`
// set for a wrong password, a damaged key or a key-derivation cost beyond the bounds.
bool UnlockSecretKey(const SecretKeyFile &file, std::string_view password, SecretKey *out,
                     std::string *reason);

// The text of a signature file for the file whose prehash is `prehash`, as minisign writes it.
// False with `reason` set when a comment holds a line break or is too long.
bool SignatureFileText(const SecretKey &key, const Prehash &prehash,
                       const std::string &untrustedComment, const std::string &trustedComment,
                       std::string *text, std::string *reason);

// The text of the public key file of `key`.
std::string PublicKeyFileText(const SecretKey &key);

}  // namespace updater::signature
