// The driver settings that the checks read, kept for the process.
#include <cstdio>

#include "updater/checks/updater_util.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

// Each flag is stored as 0 or 1 whatever non-zero value the setter gets. For example,
// UpdaterSetNetworkInstall(5) reads back as 1.
int gNetworkInstall = 0;
int gGroupUpdate = 0;
char gUpdateDir[256] = "";
char gTargetVolume[32] = "/volume1";
int gEmmcBoot = 0;

}  // namespace

void UpdaterSetNetworkInstall(int networkInstall) {
    gNetworkInstall = networkInstall != 0 ? 1 : 0;
}

int UpdaterIsNetworkInstall(void) {
    return gNetworkInstall;
}

void UpdaterSetGroupUpdate(int groupUpdate) {
    gGroupUpdate = groupUpdate != 0 ? 1 : 0;
}

int UpdaterIsGroupUpdate(void) {
    return gGroupUpdate;
}

// A null szDir stores an empty string. A longer path is cut to 255 characters and stays
// terminated.
void UpdaterSetUpdateDir(const char *szDir) {
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", szDir != nullptr ? szDir : "");
}

const char *UpdaterUpdateDir(void) {
    return gUpdateDir;
}

// A longer path is cut at 31 characters, and null replaces the default "/volume1" with an empty
// string.
void UpdaterSetTargetVolume(const char *szVolume) {
    snprintf(gTargetVolume, sizeof(gTargetVolume), "%s", szVolume != nullptr ? szVolume : "");
}

const char *UpdaterTargetVolume(void) {
    return gTargetVolume;
}

void UpdaterSetEmmcBoot(int emmcBoot) {
    gEmmcBoot = emmcBoot != 0 ? 1 : 0;
}

int UpdaterIsEmmcBoot(void) {
    return gEmmcBoot;
}
