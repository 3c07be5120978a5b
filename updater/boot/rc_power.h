// RC power: the user's setting and the marker left while this program has switched it on.
#pragma once

#include "updater/common/fixed_paths.h"

// Key of "/etc/velainfo.conf" holding the user's RC power setting; "no" means off.
inline constexpr char kRCPowerKey[] = "enableRCPower";
