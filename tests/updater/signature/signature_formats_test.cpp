// The readers of a signed update's files: minisign public keys, signatures and secret keys, and
// the SHA256SUMS manifest. Each accepts exactly its format and names why it refuses anything else;
// signatures made here verify, and any change to the file, the signature or its trusted comment
// does not.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/signing.h"
#include "updater/signature/minisign.h"
#include "updater/signature/sha256_sums.h"

namespace {

namespace sig = updater::signature;

// A public key and its id as minisign 0.11 wrote and printed them.
constexpr char kMinisignPublicKey[] =
    "untrusted comment: minisign public key E0CF46DB304888FB\n"
    "RWT7iEgw20bP4Cn1s5KmlyqIznCSG+XhNJ4lnYcoRMxurCgZiW5mgAnA\n";

// Holds what one signing round gives: the unlocked secret key, the public key parsed from the same
// generated key's text, and the signature file's text. A test can then verify with the matching
// key, or with the key of another round.
struct Signed {
    sig::SecretKey key;
    sig::PublicKey publicKey;
    std::string signature;  // the signature file's text
};

// A fresh key, and its signature of `file` with `comment`.
void SignWithFreshKey(const std::string &file, const std::string &comment, Signed *out) {
    // Each call makes a key of its own. Two rounds therefore sign with different keys, and the
    // wrong-key case relies on that.
    const testing_support::SigningKey key = testing_support::MakeSigningKey();
    sig::SecretKeyFile keyFile;
    std::string reason;
    // An ASSERT inside a void helper returns only from this helper. The caller then runs on with a
    // partly filled Signed, and the streamed reason shows which step refused.
    ASSERT_TRUE(sig::ParseSecretKeyFile(key.secretKeyText, &keyFile, &reason)) << reason;
    // The generated key is unlocked with an empty password. The secret-key test below shows that
    // such a file reads as not encrypted.
    ASSERT_TRUE(sig::UnlockSecretKey(keyFile, "", &out->key, &reason)) << reason;
    ASSERT_TRUE(sig::ParsePublicKey(key.publicKeyText, &out->publicKey, &reason)) << reason;
    ASSERT_TRUE(sig::SignatureFileText(out->key, sig::PrehashOf(file), "untrusted", comment,
                                       &out->signature, &reason))
        << reason;
}

// Parses, then verifies, and stops at the first refusal. `reason` therefore holds the message of
// whichever step failed, and the tests compare that text exactly.
bool Verifies(const sig::PublicKey &key, const std::string &signatureText, const std::string &file,
              std::string *reason) {
    sig::Signature signature;
    return sig::ParseSignature(signatureText, &signature, reason) &&
           sig::VerifySignature(key, signature, sig::PrehashOf(file), reason);
}

TEST(Minisign, KeyIdsReadAsMinisignPrintsThem) {
    sig::PublicKey key;
    std::string reason;
    ASSERT_TRUE(sig::ParsePublicKey(kMinisignPublicKey, &key, &reason)) << reason;
    // The expected text is the id that the key's own comment line carries, so parsing followed by
    // KeyIdText reproduces it.
    EXPECT_EQ(sig::KeyIdText(key.keyId), "E0CF46DB304888FB");
}

TEST(Minisign, ASignatureVerifiesAndAnyChangeDoesNot) {
    Signed made;
    // The comment holds "timestamp:1", which is later rewritten in place to show that the trusted
    // comment is covered by the signature.
    SignWithFreshKey("zImage line\n", "timestamp:1\tfile:SHA256SUMS", &made);
    std::string reason;
    EXPECT_TRUE(Verifies(made.publicKey, made.signature, "zImage line\n", &reason)) << reason;
    // One changed byte changes the prehash. The same signature and key then fail, and the reason
    // names the id of the key that was tried.
    EXPECT_FALSE(Verifies(made.publicKey, made.signature, "zImage linE\n", &reason));
    EXPECT_EQ(reason, "the signature does not verify with key " + sig::KeyIdText(made.key.keyId));

    std::string comment = made.signature;
    // 11 is the length of "timestamp:1". The replacement is just as long, so only the comment's
    // content changes and the file keeps its shape.
    comment.replace(comment.find("timestamp:1"), 11, "timestamp:2");
    EXPECT_FALSE(Verifies(made.publicKey, comment, "zImage line\n", &reason));
    EXPECT_EQ(reason.rfind("the global signature", 0), 0u) << reason;

    Signed other;
    // A second fresh key signs the same file. Verifying its signature with the first key is
    // refused, and the reason names both key ids.
    SignWithFreshKey("zImage line\n", "c", &other);
    EXPECT_FALSE(Verifies(made.publicKey, other.signature, "zImage line\n", &reason));
    EXPECT_EQ(reason, "signed by key " + sig::KeyIdText(other.key.keyId) + ", not by key " +
                          sig::KeyIdText(made.key.keyId));
}

TEST(Minisign, SignatureFilesOtherThanTheFormatAreRefusedWithTheirReason) {
    Signed made;
    SignWithFreshKey("x", "trusted", &made);
    const std::string good = made.signature;
    const size_t second = good.find('\n') + 1;
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        std::string reason;
    } const cases[] = {
        {"", "the file is empty"},
        {replaced("\n", "\r\n"), "the file holds a carriage return or a NUL byte"},
        {good + "\n", "the file has more than 4 lines"},
        {good.substr(0, good.rfind('\n', good.size() - 2) + 1),
         "the file has 3 lines instead of 4"},
        {replaced("untrusted comment: ", "comment: "),
         "line 1 does not begin with \"untrusted comment: \""},
        {replaced("trusted comment: trusted", "trusted: trusted"),
         "line 3 does not begin with \"trusted comment: \""},
        {replaced("trusted comment: trusted", "trusted comment: " + std::string(1025, 'c')),
         "the comment of line 3 is longer than 1024 bytes"},
        {good.substr(0, second) + "RUQ" + good.substr(second + 4), "line 2 is not base64"},
        {good.substr(0, second) + "RUQA" + good.substr(second + 8),
         "line 2 holds 71 bytes instead of 74"},
        {good.substr(0, second) + "RWQ" + good.substr(second + 3),
         "a legacy signature (\"Ed\", over the whole file), not a prehashed one (\"ED\")"},
        {good.substr(0, second) + "RVQ" + good.substr(second + 3),
         "an unknown signature algorithm"},
        {std::string(8193, 'x'), "the file is larger than 8192 bytes"},
    };
    // Each refusal is checked by its exact text, so rewording a reason in the parser breaks these
    // tests. SCOPED_TRACE tags any failure with the case's expected reason.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        sig::Signature signature;
        std::string reason;
        EXPECT_FALSE(sig::ParseSignature(c.text, &signature, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    // The last newline may be missing.
    sig::Signature signature;
    std::string reason;
    // Without its final newline the text still has four lines, so a last line without a newline is
    // counted.
    EXPECT_TRUE(sig::ParseSignature(good.substr(0, good.size() - 1), &signature, &reason))
        << reason;
}

TEST(Minisign, PublicKeysMustBeEd25519KeysOfExactlyTheirSize) {
    const std::string good = kMinisignPublicKey;
    struct Case {
        std::string text;
        std::string reason;
    } const cases[] = {
        {good.substr(good.find('\n') + 1), "the file has 1 lines instead of 2"},
        {"untrusted comment: x\nRWT7iEgw20bP4Cn1s5KmlyqIznCSG+XhNJ4lnYcoRMxurCgZiW5mgAn=\n",
         "line 2 is not base64"},
        {"untrusted comment: x\nRWT7iEgw20bP4Cn1s5KmlyqIznCSG+XhNJ4lnYcoRMxurCgZiW5m\n",
         "line 2 holds 39 bytes instead of 42"},
        {"untrusted comment: x\nRUT7iEgw20bP4Cn1s5KmlyqIznCSG+XhNJ4lnYcoRMxurCgZiW5mgAnA\n",
         "not an Ed25519 public key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        sig::PublicKey key;
        std::string reason;
        EXPECT_FALSE(sig::ParsePublicKey(c.text, &key, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(Minisign, ASecretKeyUnlocksOnlyWhenItIsWholeAndItsDerivationCostIsBounded) {
    const testing_support::SigningKey made = testing_support::MakeSigningKey();
    sig::SecretKeyFile file;
    std::string reason;
    ASSERT_TRUE(sig::ParseSecretKeyFile(made.secretKeyText, &file, &reason)) << reason;
    // A freshly made key is stored unencrypted, which is why every unlock here passes an empty
    // password.
    EXPECT_FALSE(file.encrypted);

    sig::SecretKeyFile damaged = file;
    // One flipped bit is detected. The unlock refuses outright rather than yielding a different
    // key.
    damaged.sealed[20] ^= 1;  // a byte of the key
    sig::SecretKey key;
    EXPECT_FALSE(sig::UnlockSecretKey(damaged, "", &key, &reason));
    EXPECT_EQ(reason, "a damaged secret key");

    sig::SecretKeyFile costly = file;
    costly.encrypted = true;
    costly.opsLimit = uint64_t{1} << 25;
    // 1 << 40 bytes is 1 TiB. The file is marked encrypted so that these limits apply, and the
    // refusal names the cost bound rather than the password.
    costly.memLimit = uint64_t{1} << 40;
    EXPECT_FALSE(sig::UnlockSecretKey(costly, "pw", &key, &reason));
    EXPECT_EQ(reason, "the key derivation's cost is out of bounds");

    std::string text = made.secretKeyText;
    text.replace(text.find('\n') + 1, 4, "RWRY");  // "Ed" then an unknown derivation
    EXPECT_FALSE(sig::ParseSecretKeyFile(text, &file, &reason));
    // The derivation kind is checked while the file is parsed, so this text never reaches
    // UnlockSecretKey.
    EXPECT_EQ(reason, "an unknown key derivation");
}

TEST(Sha256Sums, ReadsWhatSha256sumWritesAndNothingElse) {
    const std::string hash(64, 'a');
    std::vector<sig::SumsEntry> entries;
    std::string reason;
    // Hash and name are separated by two spaces. A name may hold '/' and spaces, as "packages/Vela
    // Photos.vpk" does.
    ASSERT_TRUE(sig::ParseSha256Sums(
        hash + "  zImage\n" + std::string(64, '0') + "  packages/Vela Photos.vpk\n", &entries,
        &reason))
        << reason;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "packages/Vela Photos.vpk");
    // HexOf writes the stored hash back as lowercase hex, so the 64 'a' come back unchanged.
    EXPECT_EQ(sig::HexOf(entries[0].hash), hash);
    // Empty text is accepted as a list with no lines, not refused for lacking a final newline.
    EXPECT_TRUE(sig::ParseSha256Sums("", &entries, &reason));

    // The refusals cover these cases: a single space, the '*' binary marker, uppercase or 63 hex
    // digits, and a leading backslash all fail the line shape; an empty name fails it too. ".." is
    // refused anywhere among the components. A trailing '/' leaves an empty last component. A
    // duplicate reports both of its lines. 4096 bytes is one more than the longest name allowed.
    struct Case {
        std::string text;
        std::string reason;
    } const cases[] = {
        {hash + "  zImage", "its last line does not end with a newline"},
        {hash + " zImage\n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
        {hash + " *zImage\n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
        {std::string(64, 'A') + "  zImage\n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
        {hash.substr(1) + "  zImage\n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
        {"\\" + hash + "  z\\nImage\n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
        {hash + "  /etc/shadow\n", "line 1: the name \"/etc/shadow\" is absolute"},
        {hash + "  a\n" + hash + "  ../a\n", "line 2: the name \"../a\" contains \"..\""},
        {hash + "  texts/../../a\n", "line 1: the name \"texts/../../a\" contains \"..\""},
        {hash + "  ./a\n", "line 1: the name \"./a\" has an empty or \".\" component"},
        {hash + "  a//b\n", "line 1: the name \"a//b\" has an empty or \".\" component"},
        {hash + "  texts/\n", "line 1: the name \"texts/\" has an empty or \".\" component"},
        {hash + "  a\\b\n", "line 1: the name \"a\\b\" holds a backslash or a control character"},
        {hash + "  a\tb\n", "line 1: the name \"a\tb\" holds a backslash or a control character"},
        {hash + "  SHA256SUMS\n",
         "line 1: the name \"SHA256SUMS\" is a file of the signature itself"},
        {hash + "  a\n" + hash + "  b\n" + hash + "  a\n",
         "line 3: \"a\" is listed twice (first on line 1)"},
        {hash + "  " + std::string(4096, 'n') + "\n", "line 1: a name longer than 4095 bytes"},
        {hash + "  \n", "line 1: not \"<64 lowercase hex digits>  <name>\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_FALSE(sig::ParseSha256Sums(c.text, &entries, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    std::string many;
    // `i` runs from 0 through kSumsEntriesMax, one line more than allowed. The names f0, f1 and so
    // on are distinct, so the duplicate check cannot refuse first. The expected reason shows the
    // limit as 100000.
    for (size_t i = 0; i <= sig::kSumsEntriesMax; ++i) {
        many += hash + "  f" + std::to_string(i) + "\n";
    }
    EXPECT_FALSE(sig::ParseSha256Sums(many, &entries, &reason));
    EXPECT_EQ(reason, "it has more than 100000 lines");
}

}  // namespace
