// OfficeMajorVersion: the major number of the office package's version, from its INFO file.
// Whatever the file holds, the answer is a number or -1 with a message.
#include <cctype>
#include <string>

#include "updater/checks/full_volume_check.h"
#include "vlib_file.h"
#include "vlib_log.h"
#include "vlib_scoped.h"
#include "vlib_string.h"
#include "vlib_szlist.h"

namespace {

constexpr char kUnit[] = "updater_util";

constexpr int kVersionSize = 32;
constexpr int kTokenListSize = 512;
// More digits than any major number has; longer runs are not a version.
constexpr size_t kMaxMajorDigits = 6;

// The leading decimal digits of `token`; -1 without any, or with too many to be a version.
int LeadingNumber(const char *token) {
    int number = 0;
    size_t digits = 0;
    for (; isdigit(static_cast<unsigned char>(token[digits])) != 0; ++digits) {
        if (digits == kMaxMajorDigits) {
            return -1;
        }
        number = number * 10 + (token[digits] - '0');
    }
    return digits == 0 ? -1 : number;
}

}  // namespace

namespace updater::checks {

int OfficeMajorVersion(const char *infoPath) {
    char version[kVersionSize] = {};
    if (VLIBCFileGetKeyValue(infoPath, "version", version, sizeof(version), 0) <= 0) {
        VLOG_ERRWORD(LOG_ERR, "Failed to get Office version ");
        return -1;
    }
    vela::UniqueSzList tokens(VLIBCSzListAlloc(kTokenListSize));
    if (!tokens) {
        VLOG_ERRWORD(LOG_ERR, "Failed to allocate memory ");
        return -1;
    }
    const int split = VLIBCStrTok(version, ".", vela::UniqueSzList::Receiver(tokens).get());
    if (split < 0) {
        VLOG_ERRWORD(LOG_ERR, "Failed to get Office token from %s. ", version);
        return -1;
    }
    const char *first = VLIBCSzListGet(tokens.get(), 0);
    const int major = first != nullptr ? LeadingNumber(first) : -1;
    if (major < 0) {
        VLOG(LOG_ERR, "Failed to get Office version from %s", version);
    }
    return major;
}

}  // namespace updater::checks
