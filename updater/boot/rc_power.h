// RC power: the user's setting and the marker left while this program has switched it on.
#pragma once

// Key of "/etc/velainfo.conf" holding the user's RC power setting; "no" means off.
inline constexpr char kRCPowerKey[] = "enableRCPower";
// Marker of an RC power switched on by the BIOS update.
inline constexpr char kRCPowerMarker[] = "/var/.updater_enable_rcpower";
