// The sandbox's power-cut file system run for a test: backing files for loop devices whose written
// data is cached until synced and lost at a power cut.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// The file system mounted at a directory for the life of the object.
class PowerCutDisk {
  public:
    explicit PowerCutDisk(std::string mountDir);
    ~PowerCutDisk();
    PowerCutDisk(const PowerCutDisk &) = delete;
    PowerCutDisk &operator=(const PowerCutDisk &) = delete;

    bool ok() const { return mounted_; }
    // The backing file `name` on it.
    std::string operator/(const std::string &name) const { return dir_ + "/" + name; }
    // Its control file, for the start-kill shim.
    std::string ControlFile() const { return dir_ + "/.power"; }

    // Cuts the power: what is not synced is lost, and writes fail until PowerOn.
    void Cut();
    void PowerOn();
    bool PoweredOn() const;
    // How many syncs made something durable so far.
    long Syncs() const;

    // Makes the backing file `name` hold the content of `image` (any file), durably.
    bool Load(const std::string &name, const std::string &image);

  private:
    void Control(const std::string &command);

    std::string dir_;
    pid_t pid_ = 0;
    bool mounted_ = false;
};

}  // namespace testing_support
