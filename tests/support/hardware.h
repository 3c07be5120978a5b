// Hardware fixtures for tests inside the appliance sandbox: a pseudo-terminal standing where the
// hardware controller's serial line is, and the state of the stand-in behind /dev/velabios.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A pseudo-terminal whose terminal side is reachable as `path` ("/dev/ttyS1" by default) for the
// life of the object; the test reads what was sent from the other side.
class ScopedSerialLine {
  public:
    explicit ScopedSerialLine(std::string path = "/dev/ttyS1");
    ~ScopedSerialLine();
    ScopedSerialLine(const ScopedSerialLine &) = delete;
    ScopedSerialLine &operator=(const ScopedSerialLine &) = delete;

    bool ok() const { return master_ >= 0 && terminal_ >= 0; }
    // Every byte sent to the terminal side so far (waits up to `limit` for the first one).
    std::string Received(std::chrono::milliseconds limit = std::chrono::milliseconds(500));
    // The terminal side's current line settings.
    std::optional<termios> Settings() const;
    // Gives the terminal side other line settings (to see a sender replace them).
    bool Apply(const termios &settings);

  private:
    std::string path_;
    int master_ = -1;
    int terminal_ = -1;  // kept open so that nothing sent is lost when the sender closes
};

// One request record that the /dev/velabios stand-in received.
struct HardwareCommandRecord {
    int64_t command;
    int64_t length;
    std::string data;  // the 128 data bytes as sent
};

// The /dev/velabios stand-in's answers and recordings; the defaults come back when destroyed.
class ScopedVelabios {
  public:
    ScopedVelabios();
    ~ScopedVelabios();
    ScopedVelabios(const ScopedVelabios &) = delete;
    ScopedVelabios &operator=(const ScopedVelabios &) = delete;

    // What the platform query returns.
    void SetPlatform(int number);
    // What the hardware command request returns (0 by default).
    void SetCommandResult(int result);
    // Every record received so far, in order.
    std::vector<HardwareCommandRecord> Commands() const;

  private:
    std::string platform_;
};

}  // namespace testing_support
