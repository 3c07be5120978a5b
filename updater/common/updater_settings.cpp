// The one instance of the driver settings.
#include "updater/common/updater_settings.h"

namespace updater {

namespace {

Settings gSettings;

}  // namespace

const Settings &GetSettings() {
    return gSettings;
}

Settings &MutableSettings() {
    return gSettings;
}

void ResetSettings() {
    gSettings = Settings();
}

}  // namespace updater
