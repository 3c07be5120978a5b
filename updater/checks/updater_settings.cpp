// The driver settings that the checks read, kept for the process.
#include <cstdio>

#include "updater/checks/updater_util.h"

namespace {

[[maybe_unused]] constexpr char kUnit[] = "updater";

int gNetworkInstall = 0;
char gUpdateDir[256] = "";
char gProgramPath[1024] = "";
char gLanguage[8] = "enu";

}  // namespace

void UpdaterSetNetworkInstall(int networkInstall) {
    gNetworkInstall = networkInstall != 0 ? 1 : 0;
}

int UpdaterIsNetworkInstall(void) {
    return gNetworkInstall;
}

void UpdaterSetUpdateDir(const char *szDir) {
    snprintf(gUpdateDir, sizeof(gUpdateDir), "%s", szDir != nullptr ? szDir : "");
}

const char *UpdaterUpdateDir(void) {
    return gUpdateDir;
}

void UpdaterSetProgramPath(const char *szPath) {
    snprintf(gProgramPath, sizeof(gProgramPath), "%s", szPath != nullptr ? szPath : "");
}

const char *UpdaterProgramPath(void) {
    return gProgramPath;
}

void UpdaterSetLanguage(const char *szLanguage) {
    snprintf(gLanguage, sizeof(gLanguage), "%s", szLanguage != nullptr ? szLanguage : "");
}

const char *UpdaterLanguage(void) {
    return gLanguage;
}
