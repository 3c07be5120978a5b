// The trusted keys and the verdict on an update directory. The order of the checks is fixed, so
// that a refusal always names the same first reason: the directory's path, the signature, the key,
// the manifest, the kinds and owners of the tree's entries, the files not listed, the listed files
// missing, and last the files' hashes, each file read once.
#include "updater/signature/update_signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "updater/signature/sha256_sums.h"
#include "updater/signature/update_tree.h"
#include "vlib_scoped.h"

namespace updater::signature {
namespace {

constexpr std::string_view kKeySuffix = ".pub";

// A key file ends in ".pub", is longer than the suffix and does not begin with '.', which also
// drops "." and "..". "release.pub" is taken; ".pub" and "release.pub.old" are not.
bool IsKeyFileName(const std::string &name) {
    return name.size() > kKeySuffix.size() && name.front() != '.' &&
           name.compare(name.size() - kKeySuffix.size(), kKeySuffix.size(), kKeySuffix) == 0;
}

// The key in `name` under `dirFd`; false with `reason` when it cannot be used.
bool ReadKeyFile(int dirFd, const std::string &name, uid_t owner, PublicKey *key,
                 std::string *reason) {
    // Without O_NOFOLLOW a link to a key is followed. O_NONBLOCK keeps a FIFO from blocking the
    // open, and the checks below use fstat on this descriptor, so they judge the file actually
    // read.
    vela::UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0) {
        *reason = strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    if (info.st_uid != owner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *reason = "owned by user " + std::to_string(info.st_uid) +
                  ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? ", writable by others" : "") +
                  ": only a key that no one but user " + std::to_string(owner) +
                  " can change is trusted";
        return false;
    }
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    // Reading stops once the text has grown past kKeyFileMax, so at most kKeyFileMax plus one
    // buffer is held. The loop then ends with n above zero, which the error check below lets
    // through.
    while ((n = read(fd.get(), buffer, sizeof(buffer))) > 0 && text.size() <= kKeyFileMax) {
        text.append(buffer, static_cast<size_t>(n));
    }
    if (n < 0) {
        *reason = strerror(errno);
        return false;
    }
    return ParsePublicKey(text, key, reason);
}

// Maps the errno OpenRegularAt leaves: ENOENT for no file, EINVAL for a non-regular file it
// opened, and ELOOP for a link refused by O_NOFOLLOW.
std::string Described(const std::string &name, int error) {
    return error == ENOENT                     ? name + " is missing"
           : error == EINVAL || error == ELOOP ? name + " is not a regular file"
                                               : name + " cannot be read: " + strerror(error);
}

// The manifest's entries by name.
using Listed = std::unordered_map<std::string, const SumsEntry *>;

// The signature, its key and the manifest: fills `entries` once SHA256SUMS is signed by a trusted
// key.
bool SignedManifest(int dirFd, const TrustedKeys &keys, std::vector<SumsEntry> *entries,
                    Verdict *verdict) {
    std::string text;
    std::string why;
    // The signature is read and parsed before the manifest, so a missing or malformed signature is
    // reported first.
    if (!ReadSmallFileAt(dirFd, kSumsSignatureFileName, kSignatureFileMax, &text, &why)) {
        verdict->reason = why;
        return false;
    }
    Signature signature;
    if (!ParseSignature(text, &signature, &why)) {
        verdict->reason = std::string(kSumsSignatureFileName) + ": " + why;
        return false;
    }
    // The key id is recorded before any key is checked, so even a refusal for an unknown key shows
    // which key signed.
    verdict->keyId = KeyIdText(signature.keyId);
    std::string manifest;
    if (!ReadSmallFileAt(dirFd, kSumsFileName, kSumsFileMax, &manifest, &why)) {
        verdict->reason = why;
        return false;
    }
    const Prehash prehash = PrehashOf(manifest);
    bool known = false;
    bool verified = false;
    // Several trusted keys may carry the same id. Each is tried until one verifies, with the ||
    // skipping the rest, and `why` keeps the reason from the last key that failed.
    for (const PublicKey &key : keys.keys) {
        if (key.keyId == signature.keyId) {
            known = true;
            verified = verified || VerifySignature(key, signature, prehash, &why);
        }
    }
    if (!known) {
        verdict->reason = std::string(kSumsSignatureFileName) + " is signed by key " +
                          verdict->keyId + ", which is not a trusted key";
        return false;
    }
    if (!verified) {
        verdict->reason = std::string(kSumsSignatureFileName) + ": " + why;
        return false;
    }
    // The trusted comment is published only after verification, and the manifest is parsed only
    // after that, so unsigned text never reaches the parser.
    verdict->trustedComment = signature.trustedComment;
    if (!ParseSha256Sums(manifest, entries, &why)) {
        verdict->reason = std::string(kSumsFileName) + " " + why;
        return false;
    }
    return true;
}

// Every regular file is listed, and every listed name is a regular file of the tree.
bool SameFiles(int dirFd, const std::vector<TreeFile> &files, const std::vector<SumsEntry> &entries,
               const Listed &listed, Verdict *verdict) {
    // Files are checked in walk order, so the unlisted file named is the first one the walk found.
    for (const TreeFile &file : files) {
        if (listed.count(file.name) == 0) {
            verdict->reason = file.name + " is present but not listed in " + kSumsFileName;
            return false;
        }
    }
    // The views point into the names held by `files`, which outlive the map.
    std::unordered_map<std::string_view, bool> present;
    for (const TreeFile &file : files) {
        present.emplace(file.name, true);
    }
    for (const SumsEntry &entry : entries) {
        if (present.count(entry.name) != 0) {
            continue;
        }
        struct stat info {};
        // A listed name the walk did not collect either exists as something other than a regular
        // file or does not exist; fstatat without following links tells the two apart for the
        // message.
        verdict->reason = entry.name + " is listed in " + kSumsFileName +
                          (fstatat(dirFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
                               ? " but is not a regular file"
                               : " but missing");
        return false;
    }
    return true;
}

// Each file read once, its hash against its line; the file must be the one the walk found.
bool SameHashes(int dirFd, const std::vector<TreeFile> &files, const Listed &listed,
                Verdict *verdict) {
    for (const TreeFile &file : files) {
        // The file is opened without following links. Its device and inode must equal those the
        // walk recorded, so a file swapped between the walk and the hashing is refused rather than
        // hashed.
        vela::UniqueFd fd(OpenRegularAt(dirFd, file.name));
        struct stat info {};
        if (!fd || fstat(fd.get(), &info) != 0) {
            verdict->reason = Described(file.name, errno);
            return false;
        }
        if (info.st_dev != file.device || info.st_ino != file.inode) {
            verdict->reason = file.name + " was replaced while the update was checked";
            return false;
        }
        Sha256 hash{};
        uint64_t length = 0;
        if (!FileSha256(fd.get(), &hash, &length)) {
            verdict->reason = file.name + " cannot be read: " + strerror(errno);
            return false;
        }
        // `at` cannot throw here, because SameFiles already made sure every walked file is listed.
        if (hash != listed.at(file.name)->hash) {
            verdict->reason = file.name + " does not match its line in " + kSumsFileName;
            return false;
        }
        // The counters grow only for files that matched, so after a refusal they count the files
        // checked before it.
        ++verdict->files;
        verdict->bytes += length;
    }
    return true;
}

}  // namespace

TrustedKeys LoadTrustedKeys(const char *dir, uid_t owner) {
    TrustedKeys trusted;
    // A missing directory leaves `configured` false and no keys. Any other failure to open it
    // configures keys that cannot be used, so updates still need a signature.
    vela::UniqueDir stream(opendir(dir));
    if (!stream) {
        if (errno != ENOENT) {
            trusted.configured = true;
            trusted.problems.push_back(std::string(dir) + ": " + strerror(errno));
        }
        return trusted;
    }
    std::vector<std::string> names;
    // errno is cleared before each readdir, so a null return at the end can be told apart from a
    // read error.
    errno = 0;
    while (const struct dirent *entry = readdir(stream.get())) {
        if (IsKeyFileName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    if (errno != 0) {
        trusted.configured = true;
        trusted.problems.push_back(std::string(dir) + ": " + strerror(errno));
        return trusted;
    }
    // Without any "*.pub" name, nothing is configured.
    if (names.empty()) {
        return trusted;
    }
    trusted.configured = true;
    // Sorting puts keys and problems in name order.
    std::sort(names.begin(), names.end());
    struct stat info {};
    // The directory is checked through the open stream's descriptor. The keys are then opened
    // relative to that same descriptor, so the name cannot be swapped between the check and the
    // reads.
    if (fstat(dirfd(stream.get()), &info) != 0 || info.st_uid != owner ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        trusted.problems.push_back(std::string(dir) + ": the directory is not owned by user " +
                                   std::to_string(owner) +
                                   " or is writable by others: none of its keys is trusted");
        return trusted;
    }
    for (const std::string &name : names) {
        PublicKey key;
        std::string why;
        const std::string file = std::string(dir) + "/" + name;
        // A refused key becomes a problem and the remaining keys are still read. `keys` and
        // `files` stay in step because both are pushed together.
        if (ReadKeyFile(dirfd(stream.get()), name, owner, &key, &why)) {
            trusted.keys.push_back(key);
            trusted.files.push_back(file);
        } else {
            trusted.problems.push_back(file + ": " + why);
        }
    }
    return trusted;
}

Verdict VerifyUpdateDirectory(int dirFd, const std::string &path, const TrustedKeys &keys,
                              uid_t owner) {
    Verdict verdict;
    std::vector<SumsEntry> entries;
    std::vector<TreeFile> files;
    // Without a usable key nothing else is checked; the message counts the refused key files.
    if (keys.keys.empty()) {
        verdict.reason = "no trusted key can be used (" + std::to_string(keys.problems.size()) +
                         " key file(s) refused)";
        return verdict;
    }
    // The || stops at the first failure, which fixes the order: path, then signature and manifest,
    // then the walk with ownership enforced.
    if (!PathKeepsOthersOut(dirFd, path, owner, &verdict.reason) ||
        !SignedManifest(dirFd, keys, &entries, &verdict) ||
        !ListTreeFiles(dirFd, OwnerRule{true, owner}, &files, &verdict.reason)) {
        return verdict;
    }
    Listed listed;
    // These are pointers into `entries`, which is not changed afterwards. Names are unique because
    // ParseSha256Sums refuses duplicates.
    for (const SumsEntry &entry : entries) {
        listed.emplace(entry.name, &entry);
    }
    if (!SameFiles(dirFd, files, entries, listed, &verdict) ||
        !SameHashes(dirFd, files, listed, &verdict)) {
        return verdict;
    }
    // `verified` is set only here, after every check has passed.
    verdict.verified = true;
    return verdict;
}

}  // namespace updater::signature
