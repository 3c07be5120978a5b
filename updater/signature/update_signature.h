// The signature of an update directory: the trusted keys installed on the appliance, and the
// verdict on a directory, which must carry SHA256SUMS, signed by one of those keys in
// SHA256SUMS.minisig, listing every regular file of its tree with the SHA-256 of its bytes.
// The verdict names the first file or reason of a refusal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "updater/signature/minisign.h"

namespace updater::signature {

struct TrustedKeys {
    // Some key is configured: the directory holds a "*.pub" entry, or cannot be read. Updates must
    // then be signed, even when no key could be read.
    bool configured = false;
    std::vector<PublicKey> keys;
    std::vector<std::string> files;     // the file of each key, in the same order
    std::vector<std::string> problems;  // "<file>: <reason>" for each key that cannot be used
};

// Reads the trusted keys: the "*.pub" files of `dir` (updater::kTrustedKeysDir on the appliance;
// names not beginning with '.'), in name order. A file is used when it is a regular file (a link to
// one is followed) owned by `owner`, writable by no one else, and a minisign public key; the
// directory itself must be owned by `owner` and writable by no one else, or none of its keys is
// used. A missing directory configures nothing.
TrustedKeys LoadTrustedKeys(const char *dir, uid_t owner = 0);

struct Verdict {
    bool verified = false;
    std::string reason;          // of a refusal: the first file or reason
    std::string keyId;           // of the signature, once it was read
    std::string trustedComment;  // once the signature verified
    size_t files = 0;            // files checked against their lines
    uint64_t bytes = 0;          // and their bytes
};

// Checks the update directory `dirFd` (not closed) at the absolute path `path` against `keys`:
// the path keeps others out (PathKeepsOthersOut), SHA256SUMS.minisig is a prehashed signature by
// one of the keys with a valid global signature, SHA256SUMS parses, the tree holds only
// directories and regular files owned by `owner` and writable by no one else, every regular file
// is listed, every listed file is present and has its hash. Each file is read once.
Verdict VerifyUpdateDirectory(int dirFd, const std::string &path, const TrustedKeys &keys,
                              uid_t owner = 0);

}  // namespace updater::signature
