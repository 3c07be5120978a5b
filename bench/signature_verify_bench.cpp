// Checking a signed update directory (boot files and a root archive of a few hundred MiB) the way
// the updater checks it, against `sha256sum -c SHA256SUMS` over the same files: goal, the check at
// most 1.1 times sha256sum's real time. Two more rows time the bare SHA-256 of the same files with
// libcrypto (the updater's) and with libsodium, for the choice between them. Run as root (the
// check wants the files owned by the user that runs it and the directories above them too):
//   build/bench/vela_bench --benchmark_filter=Signature
// $VELA_SIGNATURE_BENCH_MB sets the archive's size (default 300); the files are written under
// $TMPDIR, else /tmp, and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "updater/signature/minisign.h"
#include "updater/signature/update_signature.h"
#include "updater/signature/update_tree.h"
#include "vlib_proc.h"
#include "vlib_scoped.h"

namespace {

namespace sig = updater::signature;

struct UpdateFile {
    const char *name;
    size_t bytes;  // 0: the root archive, of the chosen size
};
constexpr UpdateFile kFiles[] = {
    {"zImage", 6u << 20}, {"rd.gz", 16u << 20}, {"bios.ROM", 8u << 20},
    {"VERSION", 400},     {"hda1.tgz", 0},
};

// The signed update directory and the key that signed it, made once and removed at exit.
class SignedDirectory {
  public:
    SignedDirectory() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/signbench.XXXXXX";
        const char *mb = getenv("VELA_SIGNATURE_BENCH_MB");
        const size_t archive = (mb != nullptr ? std::strtoul(mb, nullptr, 10) : 300) << 20;
        if (mkdtemp(pattern.data()) == nullptr || !sig::InitCrypto()) {
            perror("signature bench");
            abort();
        }
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        std::mt19937_64 generator(7);
        for (const UpdateFile &file : kFiles) {
            std::ofstream out(dir_ + "/" + file.name, std::ios::binary);
            std::vector<uint64_t> block(1 << 17);
            for (size_t left = file.bytes != 0 ? file.bytes : archive; left > 0;) {
                for (uint64_t &word : block) {
                    word = generator();
                }
                const size_t n = std::min(left, block.size() * sizeof(uint64_t));
                out.write(reinterpret_cast<const char *>(block.data()),
                          static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        ok_ = Sign();
    }
    ~SignedDirectory() {
        for (const UpdateFile &file : kFiles) {
            unlink((dir_ + "/" + file.name).c_str());
        }
        unlink((dir_ + "/" + sig::kSumsFileName).c_str());
        unlink((dir_ + "/" + sig::kSumsSignatureFileName).c_str());
        rmdir(dir_.c_str());
    }
    SignedDirectory(const SignedDirectory &) = delete;
    SignedDirectory &operator=(const SignedDirectory &) = delete;

    bool ok() const { return ok_; }
    const std::string &dir() const { return dir_; }
    const sig::TrustedKeys &keys() const { return keys_; }

  private:
    bool Sign() {
        sig::SecretKey key;
        sig::PublicKey publicKey;
        randombytes_buf(key.keyId.data(), key.keyId.size());
        crypto_sign_keypair(publicKey.key.data(), key.key.data());
        publicKey.keyId = key.keyId;
        keys_.configured = true;
        keys_.keys.push_back(publicKey);
        vela::UniqueFd fd(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string manifest;
        std::string signature;
        std::string reason;
        size_t count = 0;
        if (!fd || !sig::TreeManifest(fd.get(), sig::OwnerRule{}, &manifest, &count, &reason) ||
            !sig::SignatureFileText(key, sig::PrehashOf(manifest), "bench", "bench", &signature,
                                    &reason)) {
            return false;
        }
        std::ofstream(dir_ + "/" + sig::kSumsFileName, std::ios::binary) << manifest;
        std::ofstream(dir_ + "/" + sig::kSumsSignatureFileName, std::ios::binary) << signature;
        return true;
    }

    std::string dir_;
    sig::TrustedKeys keys_;
    bool ok_ = false;
};

SignedDirectory &Directory() {
    static SignedDirectory directory;
    return directory;
}

void BM_SignatureVerifyUpdate(benchmark::State &state) {
    SignedDirectory &directory = Directory();
    vela::UniqueFd fd(open(directory.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto _ : state) {
        const sig::Verdict verdict =
            sig::VerifyUpdateDirectory(fd.get(), directory.dir(), directory.keys(), geteuid());
        if (!directory.ok() || !verdict.verified) {
            state.SkipWithError(("the update does not verify: " + verdict.reason).c_str());
            return;
        }
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(verdict.bytes));
    }
}
BENCHMARK(BM_SignatureVerifyUpdate)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// sha256sum -c over the same files, its output read and discarded.
void BM_SignatureSha256sumCheck(benchmark::State &state) {
    SignedDirectory &directory = Directory();
    const std::string command =
        "cd " + vela::ShellQuote(directory.dir()) + " && sha256sum --quiet -c SHA256SUMS";
    for (auto _ : state) {
        if (system(command.c_str()) != 0) {
            state.SkipWithError("sha256sum -c failed");
            return;
        }
    }
}
BENCHMARK(BM_SignatureSha256sumCheck)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// The bare SHA-256 of every file, with `hash` reading it from its descriptor.
template <class Hash>
void HashEveryFile(benchmark::State &state, Hash hash) {
    SignedDirectory &directory = Directory();
    for (auto _ : state) {
        for (const UpdateFile &file : kFiles) {
            vela::UniqueFd fd(open((directory.dir() + "/" + file.name).c_str(), O_RDONLY));
            if (!fd || !hash(fd.get())) {
                state.SkipWithError("a file cannot be read");
                return;
            }
        }
    }
}

void BM_SignatureHashLibcrypto(benchmark::State &state) {
    HashEveryFile(state, [](int fd) {
        sig::Sha256 digest{};
        uint64_t length = 0;
        return sig::FileSha256(fd, &digest, &length);
    });
}
BENCHMARK(BM_SignatureHashLibcrypto)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_SignatureHashLibsodium(benchmark::State &state) {
    HashEveryFile(state, [](int fd) {
        crypto_hash_sha256_state context;
        crypto_hash_sha256_init(&context);
        std::vector<uint8_t> buffer(1 << 20);
        ssize_t n = 0;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
            crypto_hash_sha256_update(&context, buffer.data(), static_cast<size_t>(n));
        }
        uint8_t digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&context, digest);
        return n == 0;
    });
}
BENCHMARK(BM_SignatureHashLibsodium)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

}  // namespace
