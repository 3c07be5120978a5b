// The real updater program run inside the appliance sandbox as the appliance runs it: every
// progress line it writes recorded, its standard output (or, on a terminal of its own, everything
// the terminal shows) captured, a callback while it runs, and programs held at their start.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// What one run of a program did.
struct UpdaterRunResult {
    int exitStatus = -1;                // -1 when it did not exit normally
    std::vector<std::string> progress;  // every progress line written, in order ("P:40")
    std::string output;                 // standard output; with a terminal, all it showed
};

struct UpdaterRunOptions {
    bool recordProgress = true;  // bind the recording file system over the progress file
    bool terminal = false;       // standard streams on a pseudo-terminal of its own
    // Called with the program's process id about every 100 ms until it ends.
    std::function<void(pid_t)> whileRunning;
};

// Runs `argv` (argv[0] is the program's path) from "/" with the sleep shim beside the sandbox's
// preloads and SIGTERM, SIGINT and SIGHUP at their defaults.
UpdaterRunResult RunUpdaterProgram(const std::vector<std::string> &argv,
                                   const UpdaterRunOptions &options = {});

// A short fingerprint of bytes, for readable comparisons: "<size>/<hash>".
std::string Digest(const std::string &bytes);

// The regular files of the boot partition /dev/velaboot2 with digests (mounted aside, also
// where a killed run left it mounted).
std::map<std::string, std::string> BootPartitionFiles();

// Whether the boot partition verifies against its own checksum file.
bool BootPartitionVerifies();

// A program held at its start: for the life of the object `program` is replaced by a stand-in
// that, when its arguments contain `pattern`, reports its process id and waits until Release()
// (then runs the real program) or until it is killed; other calls run the real program at once.
class HeldProgram {
  public:
    HeldProgram(std::string program, const std::string &pattern);
    ~HeldProgram();
    HeldProgram(const HeldProgram &) = delete;
    HeldProgram &operator=(const HeldProgram &) = delete;

    // The process id of the held stand-in, 0 while none is held.
    pid_t Held() const;
    // Lets the held stand-in go on with the real program.
    void Release();
    // Kills the held stand-in (left over once the updater was killed).
    void KillHeld();

  private:
    std::string program_;
    std::string saved_;
    std::string fifo_;
    std::string pidFile_;
    bool moved_ = false;
};

}  // namespace testing_support
