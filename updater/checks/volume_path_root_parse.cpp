// VolumePathRootParse: the root of the volume that holds a path ("/volume3.snap_2",
// "/volumeUSB1/usbshare1", ...) and the volume's kind, from the form of the path alone.
#include <cstdio>
#include <cstring>
#include <string>

#include "updater/checks/volume.h"
#include "vlib_error.h"

namespace {

constexpr char kUnit[] = "lib/volume_internal_lib";

constexpr char kSataShareRoot[] = "/volumeSATA/satashare";

// snprintf cuts a root longer than szRootPath to fit.
void SetRoot(VOLUME_ROOT_INFO *pInfo, uint32_t kind, const char *format, auto... args) {
    snprintf(pInfo->szRootPath, sizeof(pInfo->szRootPath), format, args...);
    pInfo->volumeKind = kind;
}

bool StartsWith(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

int VolumePathRootParse(const char *szPath, VOLUME_ROOT_INFO *pInfo) {
    if (szPath == nullptr || pInfo == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    int first = 0;
    int second = 0;
    int third = 0;
    // A share name can be as long as the path itself, never longer.
    std::string field(strlen(szPath) + 1, '\0');

    // sscanf counts only assigned conversions, so a literal that stops matching after them still
    // counts. "/volume3.snap_2/x" would give 1 against the next pattern, which is why the snapshot
    // form is tried first; it yields "/volume3.snap_2".
    if (sscanf(szPath, "/volume%d.snap_%d/%*s", &first, &second) == 2) {
        SetRoot(pInfo, VOLUME_KIND_INTERNAL, "%s%d.snap_%d", "/volume", first, second);
        return 0;
    }
    // A bare "/volume3" also matches, since the trailing slash is not needed, and gives the root
    // "/volume3".
    if (sscanf(szPath, "/volume%d/%*s", &first) == 1) {
        SetRoot(pInfo, VOLUME_KIND_INTERNAL, "%s%d", "/volume", first);
        return 0;
    }
    if (sscanf(szPath, "/volumeGluster%d/%*s", &first) == 1) {
        SetRoot(pInfo, VOLUME_KIND_GLUSTER, "%s%d", "/volumeGluster", first);
        return 0;
    }
    if (sscanf(szPath, "/volumeX%d/%*s", &first) == 1) {
        SetRoot(pInfo, VOLUME_KIND_X, "%s%d", "/volumeX", first);
        return 0;
    }
    // Needs both share numbers: "/volumeUSB1/usbshare1-2/x" gives "/volumeUSB1/usbshare1-2".
    // "/volumeUSB1/usbshare1/x" stops at 2 and goes on to the next form.
    if (sscanf(szPath, "/volumeUSB%d/usbshare%d-%d/%*s", &first, &second, &third) == 3) {
        SetRoot(pInfo, VOLUME_KIND_USB, "%s%d/%s%d-%d", "/volumeUSB", first, "usbshare", second,
                third);
        return 0;
    }
    // The second component is kept whole when it starts with "usbshare", so
    // "/volumeUSB1/usbshare1/x" gives "/volumeUSB1/usbshare1".
    if (sscanf(szPath, "/volumeUSB%d/%[^/]*/%*s", &first, field.data()) == 2 &&
        StartsWith(field.c_str(), "usbshare")) {
        SetRoot(pInfo, VOLUME_KIND_USB, "%s%d/%s", "/volumeUSB", first, field.c_str());
        return 0;
    }
    if (sscanf(szPath, "/volumeSATA%d/satashare%d-%d/%*s", &first, &second, &third) == 3) {
        SetRoot(pInfo, VOLUME_KIND_SATA, "%s%d/%s%d-%d", "/volumeSATA", first, "satashare", second,
                third);
        return 0;
    }
    // Here the component must be exactly "satashare": "/volumeSATA2/satashare/x" gives
    // "/volumeSATA2/satashare".
    if (sscanf(szPath, "/volumeSATA%d/%[^/]*/%*s", &first, field.data()) == 2 &&
        strcmp(field.c_str(), "satashare") == 0) {
        SetRoot(pInfo, VOLUME_KIND_SATA, "%s%d/%s", "/volumeSATA", first, "satashare");
        return 0;
    }
    if (sscanf(szPath, "/volumeSATA/satashare%d-%d/%*s", &first, &second) == 2 &&
        StartsWith(szPath, kSataShareRoot)) {
        SetRoot(pInfo, VOLUME_KIND_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", first, second);
        return 0;
    }
    // Any other path beginning with "/volumeSATA/satashare" has that prefix as its root.
    if (StartsWith(szPath, kSataShareRoot)) {
        SetRoot(pInfo, VOLUME_KIND_SATA, "%s/%s", "/volumeSATA", "satashare");
        return 0;
    }
    // No known form returns -1 without setting the error state, and pInfo is left unwritten.
    return -1;
}
