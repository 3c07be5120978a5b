// Signing for tests: fresh keys in minisign's file formats, directories signed in process as the
// signing tool signs them, and the appliance's trusted keys installed and removed.
#pragma once

#include <string>

namespace testing_support {

// A fresh Ed25519 key: its secret key file without a password (as "minisign -G -W" makes it), its
// public key file and its key id as minisign prints it.
struct SigningKey {
    std::string secretKeyText;
    std::string publicKeyText;
    std::string keyId;
};

SigningKey MakeSigningKey();

// Writes SHA256SUMS over the tree of `dir` and SHA256SUMS.minisig, signed with `key`. Fails the
// current test when it cannot.
void SignDirectory(const std::string &dir, const SigningKey &key,
                   const std::string &trustedComment = "timestamp:0\tfile:SHA256SUMS\thashed");

// Signs the SHA256SUMS that `dir` holds now (written by hand) with `key`.
void SignManifest(const std::string &dir, const SigningKey &key,
                  const std::string &trustedComment = "timestamp:0\tfile:SHA256SUMS\thashed");

// The appliance's key directory.
std::string TrustedKeysDir();
// Installs `key` as <keys dir>/<name>.pub (mode 0644), making the directory (mode 0755).
void InstallTrustedKey(const SigningKey &key, const std::string &name);
// Removes the key directory and everything in it.
void RemoveTrustedKeys();

}  // namespace testing_support
