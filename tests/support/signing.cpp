// Test keys and signatures, made with the updater's own minisign code and libsodium.
#include "support/signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/appliance.h"
#include "updater/common/fixed_paths.h"
#include "updater/signature/minisign.h"
#include "updater/signature/sha256_sums.h"
#include "updater/signature/update_signature.h"
#include "updater/signature/update_tree.h"
#include "vlib_scoped.h"

namespace testing_support {
namespace {

namespace sig = updater::signature;

// sodium_base64_ENCODED_LEN counts the terminating NUL, so the text is cut at the first NUL to
// drop it.
std::string Base64(const uint8_t *bytes, size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

// Parses the key file, then unlocks it with an empty password. `reason` holds the message of
// whichever step failed, and that message goes into the test failure.
bool Unlock(const SigningKey &key, sig::SecretKey *secret) {
    sig::SecretKeyFile file;
    std::string reason;
    const bool unlocked = sig::ParseSecretKeyFile(key.secretKeyText, &file, &reason) &&
                          sig::UnlockSecretKey(file, "", secret, &reason);
    EXPECT_TRUE(unlocked) << reason;
    return unlocked;
}

}  // namespace

SigningKey MakeSigningKey() {
    // libsodium must be initialised before the random bytes and the key pair below are made.
    EXPECT_TRUE(sig::InitCrypto());
    // "Ed", no key derivation, "B2", salt, two limits, then the key id, the key and a checksum
    // left zeroed, as minisign leaves it in a key without a password.
    uint8_t block[6 + 32 + 16 + 8 + 64 + 32] = {'E', 'd', 0, 0, 'B', '2'};
    // The key id starts at byte 54 (6 + 32 + 16). The 64-byte Ed25519 secret key follows at byte
    // 62, then the 32 zeroed checksum bytes.
    uint8_t *keyId = block + 6 + 32 + 16;
    uint8_t publicKey[32];
    randombytes_buf(keyId, 8);
    // publicKey is not used again: the public key file and key id come from the unlocked secret
    // below.
    crypto_sign_keypair(publicKey, keyId + 8);
    SigningKey key;
    key.secretKeyText =
        "untrusted comment: test secret key\n" + Base64(block, sizeof(block)) + "\n";
    sig::SecretKey secret;
    // When unlocking fails, publicKeyText and keyId stay empty.
    if (Unlock(key, &secret)) {
        key.publicKeyText = sig::PublicKeyFileText(secret);
        key.keyId = sig::KeyIdText(secret.keyId);
    }
    return key;
}

void SignManifest(const std::string &dir, const SigningKey &key,
                  const std::string &trustedComment) {
    sig::SecretKey secret;
    std::string text;
    std::string reason;
    // ASSERT in a void function returns at once, so no signature file is written after a failure.
    ASSERT_TRUE(Unlock(key, &secret));
    // The signature covers the prehash of SHA256SUMS as the file is on disk at this moment.
    ASSERT_TRUE(sig::SignatureFileText(secret, sig::PrehashOf(ReadFile(dir + "/SHA256SUMS")),
                                       "signature from a test key", trustedComment, &text, &reason))
        << reason;
    WriteFile(dir + "/" + sig::kSumsSignatureFileName, text);
}

void SignDirectory(const std::string &dir, const SigningKey &key,
                   const std::string &trustedComment) {
    // The directory is opened once, and TreeManifest walks its descriptor with a default
    // OwnerRule. The manifest is written before SignManifest reads it back.
    vela::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd) << dir;
    std::string manifest;
    std::string reason;
    size_t count = 0;
    ASSERT_TRUE(sig::TreeManifest(fd.get(), sig::OwnerRule{}, &manifest, &count, &reason))
        << reason;
    WriteFile(dir + "/" + sig::kSumsFileName, manifest);
    SignManifest(dir, key, trustedComment);
}

std::string TrustedKeysDir() {
    return updater::kTrustedKeysDir;
}

void InstallTrustedKey(const SigningKey &key, const std::string &name) {
    std::filesystem::create_directories(TrustedKeysDir());
    // The mode is set explicitly because create_directories leaves it to the umask, and an
    // existing directory keeps its own.
    chmod(TrustedKeysDir().c_str(), 0755);
    WriteFile(TrustedKeysDir() + "/" + name + ".pub", key.publicKeyText);
}

void RemoveTrustedKeys() {
    RemoveTree(TrustedKeysDir());
}

}  // namespace testing_support
