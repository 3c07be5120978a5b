// Hardware fixtures: the pseudo-terminal serial line and the /dev/velabios stand-in's state.
#include "support/hardware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "support/appliance.h"

namespace testing_support {

namespace {

constexpr char kVelabiosState[] = "/run/appliance/velabios";
// Commands reads each record as the command at offset 0, the length at offset 8 and 128 data bytes
// from offset 16, 144 bytes in all, the size the shim appends.
constexpr size_t kRecordSize = 144;

std::string StatePath(const char *name) {
    return std::string(kVelabiosState) + "/" + name;
}

}  // namespace

ScopedSerialLine::ScopedSerialLine(std::string path) : path_(std::move(path)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The chain stops at the first failing step; terminal_ is then still -1, so ok() reports
    // false, and the destructor closes master_ if it was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
        return;
    }
    const char *terminalName = ptsname(master_);
    if (terminalName == nullptr) {
        ADD_FAILURE() << "no pseudo-terminal name: " << strerror(errno);
        return;
    }
    terminal_ = open(terminalName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Removing the name first lets symlink succeed when something already stands at path_; a
    // missing name is fine.
    unlink(path_.c_str());
    if (terminal_ < 0 || symlink(terminalName, path_.c_str()) != 0) {
        ADD_FAILURE() << "cannot put the pseudo-terminal at " << path_ << ": " << strerror(errno);
    }
}

ScopedSerialLine::~ScopedSerialLine() {
    // The link is removed even when construction failed, and the descriptors are closed only if
    // they were opened.
    unlink(path_.c_str());
    if (terminal_ >= 0) {
        close(terminal_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

std::string ScopedSerialLine::Received(std::chrono::milliseconds limit) {
    std::string received;
    // The first wait uses the caller's limit; once bytes arrive it drops to 50 ms, so with limit
    // 500 and a burst after 100 ms followed by silence, the call returns at about 150 ms.
    int timeout = static_cast<int>(limit.count());
    for (;;) {
        struct pollfd ready = {master_, POLLIN, 0};
        // A hang-up without readable data also ends the collection.
        if (poll(&ready, 1, timeout) != 1 || (ready.revents & POLLIN) == 0) {
            return received;
        }
        char buffer[256];
        ssize_t length = read(master_, buffer, sizeof(buffer));
        if (length <= 0) {
            return received;
        }
        received.append(buffer, static_cast<size_t>(length));
        timeout = 50;
    }
}

// The settings are read from the terminal side, where a sender's tcsetattr lands.
std::optional<termios> ScopedSerialLine::Settings() const {
    termios settings{};
    if (tcgetattr(terminal_, &settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

bool ScopedSerialLine::Apply(const termios &settings) {
    return tcsetattr(terminal_, TCSANOW, &settings) == 0;
}

ScopedVelabios::ScopedVelabios() : platform_(ReadFile(StatePath("platform"))) {
    // Clearing both files starts each test with no recorded commands and the shim's default
    // command result of 0.
    unlink(StatePath("commands").c_str());
    unlink(StatePath("command-result").c_str());
}

ScopedVelabios::~ScopedVelabios() {
    // This restores the content read at construction; when the file was missing that content was
    // "", so an empty file is written, for which the shim's platform query fails with ENODEV.
    WriteFile(StatePath("platform"), platform_);
    unlink(StatePath("commands").c_str());
    unlink(StatePath("command-result").c_str());
}

void ScopedVelabios::SetPlatform(int number) {
    WriteFile(StatePath("platform"), std::to_string(number) + "\n");
}

void ScopedVelabios::SetCommandResult(int result) {
    WriteFile(StatePath("command-result"), std::to_string(result) + "\n");
}

std::vector<HardwareCommandRecord> ScopedVelabios::Commands() const {
    const std::string all = ReadFile(StatePath("commands"));
    std::vector<HardwareCommandRecord> records;
    // Only complete records are taken; a trailing partial record is left out and reported by the
    // check below.
    for (size_t offset = 0; offset + kRecordSize <= all.size(); offset += kRecordSize) {
        HardwareCommandRecord record{};
        // memcpy copies the raw bytes in host order and avoids unaligned reads from the string's
        // buffer.
        memcpy(&record.command, all.data() + offset, sizeof(record.command));
        memcpy(&record.length, all.data() + offset + 8, sizeof(record.length));
        record.data = all.substr(offset + 16, 128);
        records.push_back(record);
    }
    EXPECT_EQ(all.size() % kRecordSize, 0u) << "a record of another size reached the driver";
    return records;
}

}  // namespace testing_support
