// The driver settings and the state of the update run: one of each for the process.
#include "updater/updater.h"

namespace updater {
namespace {

DriverSettings gSettings;
RunState gRun;

}  // namespace

const DriverSettings &Settings() {
    return gSettings;
}

DriverSettings &MutableSettings() {
    return gSettings;
}

RunState &CurrentRun() {
    return gRun;
}

}  // namespace updater
