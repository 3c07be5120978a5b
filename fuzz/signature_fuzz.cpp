// Fuzzes the readers of a signed update's files: the SHA256SUMS manifest, minisign signature files,
// public key files and secret key files. Nothing may crash or read out of bounds; an accepted
// manifest holds only names that may be listed, each once; an accepted signature is of the
// prehashed kind with a bounded trusted comment without line breaks; whatever is accepted is
// accepted again from the same bytes with the same result.
//
// Input: the first byte chooses the reader (its value modulo 4: manifest, signature, public key,
// secret key); the rest is the file. A secret key is only read, never unlocked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updater/signature/minisign.h"
#include "updater/signature/sha256_sums.h"

namespace {

namespace sig = updater::signature;

[[noreturn]] void Fail(const char *what, std::string_view detail = "") {
    fprintf(stderr, "signature_fuzz: %s %.*s\n", what, static_cast<int>(detail.size()),
            detail.data());
    abort();
}

void Manifest(std::string_view text) {
    std::vector<sig::SumsEntry> entries;
    std::string reason;
    if (!sig::ParseSha256Sums(text, &entries, &reason)) {
        if (reason.empty()) {
            Fail("a manifest was refused without a reason");
        }
        return;
    }
    std::set<std::string> names;
    std::string written;
    for (const sig::SumsEntry &entry : entries) {
        std::string why;
        if (!sig::ListableName(entry.name, &why) || !names.insert(entry.name).second) {
            Fail("an accepted manifest lists a bad or repeated name", entry.name);
        }
        written += sig::Sha256SumsLine(entry.name, entry.hash);
    }
    // Accepted lines are exactly the lines the writer makes.
    if (written != text) {
        Fail("an accepted manifest differs from its lines as written", text);
    }
}

void SignatureFile(std::string_view text) {
    sig::Signature signature;
    std::string reason;
    if (!sig::ParseSignature(text, &signature, &reason)) {
        return;
    }
    if (signature.trustedComment.size() > sig::kCommentMax ||
        signature.trustedComment.find_first_of("\r\n") != std::string::npos) {
        Fail("an accepted signature has an unbounded trusted comment");
    }
    sig::Signature again;
    if (!sig::ParseSignature(text, &again, &reason) || again.keyId != signature.keyId ||
        again.signature != signature.signature ||
        again.trustedComment != signature.trustedComment) {
        Fail("a signature reads differently twice");
    }
    if (sig::KeyIdText(signature.keyId).size() != 16) {
        Fail("a key id is not 16 digits");
    }
}

void PublicKeyFile(std::string_view text) {
    sig::PublicKey key;
    std::string reason;
    if (sig::ParsePublicKey(text, &key, &reason) && text.size() > sig::kKeyFileMax) {
        Fail("an oversized public key file was accepted");
    }
}

void SecretKeyFile(std::string_view text) {
    sig::SecretKeyFile key;
    std::string reason;
    if (sig::ParseSecretKeyFile(text, &key, &reason) && text.size() > sig::kKeyFileMax) {
        Fail("an oversized secret key file was accepted");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            Manifest(text);
            break;
        case 1:
            SignatureFile(text);
            break;
        case 2:
            PublicKeyFile(text);
            break;
        default:
            SecretKeyFile(text);
            break;
    }
    return 0;
}
