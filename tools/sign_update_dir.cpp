// sign-update-dir: signs an update directory for the updater's signature check. It writes
// DIR/SHA256SUMS (a line for every regular file of the tree, as sha256sum writes them) and
// DIR/SHA256SUMS.minisig (a prehashed minisign signature of it) with a secret key made by
// `minisign -G`, unlocked with its password when it has one. Both files are replaced atomically,
// and nothing is written when the tree holds anything but directories and regular files, a name
// cannot be listed, or the key cannot be unlocked. `minisign -V -m SHA256SUMS -p KEY.pub`
// verifies the result.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "updater/signature/minisign.h"
#include "updater/signature/sha256_sums.h"
#include "updater/signature/update_tree.h"
#include "vlib_file_replace.h"
#include "vlib_guarded.h"
#include "vlib_scoped.h"

namespace {

namespace sig = updater::signature;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kPasswordMax = 1024;

void PrintHelp(FILE *out) {
    fprintf(
        out,
        "Usage: sign-update-dir -s SECRET_KEY [-t TRUSTED_COMMENT] [-c UNTRUSTED_COMMENT]\n"
        "                       [--password-file FILE] DIR\n"
        "       sign-update-dir --help\n"
        "\n"
        "Writes DIR/SHA256SUMS, a line \"<sha256>  <path>\" for every regular file of the\n"
        "tree under DIR (in byte order of the paths; not SHA256SUMS and SHA256SUMS.minisig\n"
        "themselves), and DIR/SHA256SUMS.minisig, its minisign signature (the prehashed\n"
        "kind, \"ED\"), as the updater checks them when trusted keys are installed in\n"
        "/etc/vela-updater/keys.d. Check the result with\n"
        "  minisign -V -m DIR/SHA256SUMS -p KEY.pub   and   (cd DIR && sha256sum -c SHA256SUMS)\n"
        "\n"
        "  -s SECRET_KEY         a secret key file made by \"minisign -G\", with or without a\n"
        "                        password\n"
        "  -t TRUSTED_COMMENT    the signed comment (default: \"timestamp:<seconds>\\tfile:\n"
        "                        SHA256SUMS\\thashed\", as minisign writes it)\n"
        "  -c UNTRUSTED_COMMENT  the comment of the first line (default: \"signature from\n"
        "                        sign-update-dir secret key\")\n"
        "  --password-file FILE  read the key's password from the first line of FILE;\n"
        "                        otherwise it is asked for on the terminal, or read from the\n"
        "                        first line of standard input when that is not a terminal\n"
        "\n"
        "The tree may hold directories and regular files only: a symbolic link, FIFO,\n"
        "device or socket, or a path with a backslash or a control character, refuses it.\n"
        "Exit status: 0 signed, 1 failed (nothing written), 2 usage error.\n");
}

int Usage(const char *problem) {
    fprintf(stderr, "sign-update-dir: %s (see --help)\n", problem);
    return kExitUsage;
}

int Failed(const std::string &problem) {
    fprintf(stderr, "sign-update-dir: %s\n", problem.c_str());
    return kExitFailed;
}

// Reads one line (without its newline) from `fd` into `password`, at most kPasswordMax bytes.
bool ReadPasswordLine(int fd, vela::GuardedBytes *password, size_t *length) {
    *length = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            return n >= 0;
        }
        if (*length == password->size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        password->data()[(*length)++] = static_cast<unsigned char>(c);
    }
}

// The key's password: from `passwordFile`, from the terminal without echo, or from standard input.
bool GetPassword(const std::string &passwordFile, vela::GuardedBytes *password, size_t *length) {
    if (!passwordFile.empty()) {
        vela::UniqueFd fd(open(passwordFile.c_str(), O_RDONLY | O_CLOEXEC));
        return fd && ReadPasswordLine(fd.get(), password, length);
    }
    // The terminal is used only when standard input is one and /dev/tty opens and its settings can
    // be read; in any other case the line comes from standard input, which lets a pipe supply the
    // password.
    vela::UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    struct termios saved {};
    if (!isatty(STDIN_FILENO) || !tty || tcgetattr(tty.get(), &saved) != 0) {
        return ReadPasswordLine(STDIN_FILENO, password, length);
    }
    static constexpr char kPrompt[] = "Password: ";
    if (write(tty.get(), kPrompt, sizeof(kPrompt) - 1) < 0) {
        return false;
    }
    // Only ECHO is cleared, so line editing still works; TCSAFLUSH also discards input typed
    // before the prompt appeared.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty.get(), TCSAFLUSH, &quiet);
    const bool read = ReadPasswordLine(tty.get(), password, length);
    // The saved settings are restored whether or not the read succeeded, so a failed read does not
    // leave the terminal without echo.
    tcsetattr(tty.get(), TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t newline = write(tty.get(), "\n", 1);  // the prompt's line ends
    return read;
}

bool ReadKeyFile(const std::string &path, std::string *text) {
    vela::UniqueFile file(fopen(path.c_str(), "rbe"));
    if (!file) {
        return false;
    }
    char buffer[1024];
    size_t n = 0;
    // The size is checked before each append, so reading stops at the first block that takes the
    // text past sig::kKeyFileMax; the text can exceed that limit by at most one buffer of 1024
    // bytes.
    while ((n = fread(buffer, 1, sizeof(buffer), file.get())) > 0 &&
           text->size() <= sig::kKeyFileMax) {
        text->append(buffer, n);
    }
    // Only a stream error fails here; end of file is the normal way out of the loop.
    return ferror(file.get()) == 0;
}

bool Replace(const std::string &path, const std::string &text) {
    vela::kv::Replacement replacement;
    // Commit runs only after a full write, so a short fwrite returns false before Commit is
    // reached.
    return replacement.Begin(path, 0644) == 0 &&
           fwrite(text.data(), 1, text.size(), replacement.stream()) == text.size() &&
           replacement.Commit() == 0;
}

}  // namespace

int main(int argc, char **argv) {
    static const struct option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"password-file", required_argument, nullptr, 'P'},
        {nullptr, 0, nullptr, 0},
    };
    std::string secretKeyPath;
    std::string passwordFile;
    std::string trustedComment;
    std::string untrustedComment = "signature from sign-update-dir secret key";
    bool trustedGiven = false;
    int option = 0;
    // With opterr at 0, getopt_long prints nothing itself; an unknown option or a missing value
    // returns '?', which reaches the default case and gets this tool's own message.
    opterr = 0;
    while ((option = getopt_long(argc, argv, "s:t:c:h", kLongOptions, nullptr)) != -1) {
        switch (option) {
            case 's':
                secretKeyPath = optarg;
                break;
            case 't':
                trustedComment = optarg;
                trustedGiven = true;
                break;
            case 'c':
                untrustedComment = optarg;
                break;
            case 'P':
                passwordFile = optarg;
                break;
            case 'h':
                PrintHelp(stdout);
                return kExitOk;
            default:
                return Usage("unknown option or missing value");
        }
    }
    // This rejects zero directories and two or more; argv[optind] is only read when exactly one
    // argument remains, and an empty path is refused.
    if (optind + 1 != argc || argv[optind][0] == '\0') {
        return Usage("give exactly one directory");
    }
    if (secretKeyPath.empty()) {
        return Usage("give the secret key with -s");
    }
    const std::string dir = argv[optind];
    if (!trustedGiven) {
        // The timestamp is taken once, when the program starts, and gives for example
        // "timestamp:<seconds>\tfile:SHA256SUMS\thashed".
        trustedComment = "timestamp:" + std::to_string(time(nullptr)) +
                         "\tfile:" + sig::kSumsFileName + "\thashed";
    }
    if (!sig::InitCrypto()) {
        return Failed("libsodium cannot be initialised");
    }

    std::string keyText;
    std::string reason;
    sig::SecretKeyFile keyFile;
    if (!ReadKeyFile(secretKeyPath, &keyText)) {
        return Failed(secretKeyPath + ": " + strerror(errno));
    }
    if (!sig::ParseSecretKeyFile(keyText, &keyFile, &reason)) {
        return Failed(secretKeyPath + ": " + reason);
    }
    // The buffer is allocated even for a key without a password; passwordLength then stays 0, and
    // UnlockSecretKey receives an empty view.
    vela::GuardedBytes password(kPasswordMax);
    size_t passwordLength = 0;
    if (!password) {
        return Failed("no guarded memory for the password");
    }
    if (keyFile.encrypted && !GetPassword(passwordFile, &password, &passwordLength)) {
        // errno is read right after GetPassword, so the message gives the cause from open or read,
        // or ENAMETOOLONG for an overlong line.
        return Failed("cannot read the key's password: " + std::string(strerror(errno)));
    }
    sig::SecretKey key;
    if (!sig::UnlockSecretKey(
            keyFile,
            std::string_view(reinterpret_cast<const char *>(password.data()), passwordLength), &key,
            &reason)) {
        return Failed(secretKeyPath + ": " + reason);
    }

    // O_DIRECTORY makes a path that is not a directory fail here, before any files are listed.
    vela::UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return Failed(dir + ": " + strerror(errno));
    }
    std::string manifest;
    size_t count = 0;
    // The manifest is built in full before anything is written, so a refused tree leaves the
    // existing SHA256SUMS files untouched.
    if (!sig::TreeManifest(dirFd.get(), sig::OwnerRule{}, &manifest, &count, &reason)) {
        return Failed(dir + ": " + reason + "; nothing was signed");
    }
    std::string signature;
    if (!sig::SignatureFileText(key, sig::PrehashOf(manifest), untrustedComment, trustedComment,
                                &signature, &reason)) {
        // A refusal at this point exits with the usage status 2, not 1, because the reason comes
        // from the comments given on the command line.
        return Usage(reason.c_str());
    }
    // The signature is written after the manifest: a failure in between leaves a signature that
    // does not match, which the updater refuses.
    if (!Replace(dir + "/" + sig::kSumsFileName, manifest) ||
        !Replace(dir + "/" + sig::kSumsSignatureFileName, signature)) {
        // If the first Replace fails, the second is never attempted, so the old signature stays
        // next to the old manifest.
        return Failed(dir + ": cannot write the signature files: " + strerror(errno));
    }
    // count is the number of files TreeManifest listed, which is the number of lines in
    // SHA256SUMS.
    printf("%s: %zu files listed in %s, signed with key %s\n", dir.c_str(), count,
           sig::kSumsFileName, sig::KeyIdText(key.keyId).c_str());
    return kExitOk;
}
