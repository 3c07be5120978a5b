// UpdateVelaPKIVaultKey: re-seals a PKI vault still sealed under the legacy key with the current
// key, then removes the packages' private copies of the PKI library. The boot partition is held
// for the whole step and closed on every way out; a vault that does not open is left as it is.
#include <sodium.h>
#include <unistd.h>

#include "updater/hooks/updater_hook.h"
#include "updater/mounts/boot_lock.h"
#include "vlib_guarded.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "updater_hook_pre_lib";

constexpr int kBootAccessTries = 5;

// Private copies of the PKI library that the packages carry, removed once the vault is current.
constexpr const char *kPackagePkiLibraries[] = {
    "/var/packages/Docker/target/lib/libvelapki.so",
    "/var/packages/Docker/target/lib/libvelapki.so.6",
    "/var/packages/Virtualization/target/lib/libvelapki.so",
    "/var/packages/Virtualization/target/lib/libvelapki.so.6",
    "/var/packages/MailCrate-Server/target/lib/libvelapki.so",
    "/var/packages/MailCrate-Server/target/lib/libvelapki.so.6",
    "/var/packages/FerryServer/target/lib/libvelapki.so",
    "/var/packages/FerryServer/target/lib/libvelapki.so.6",
};

// With the boot partition mounted: 0 when the vault is (now) current, -1 on failure.
int ReSealVault() {
    if (PKIVaultIsCurrent()) {
        VLOG(LOG_ERR, "new vault, skip update");
        return 0;
    }
    vela::GuardedBytes content(kPkiVaultContentSize);
    if (!content || !PKIVaultLoadLegacy(content.data(), content.size())) {
        VLOG(LOG_ERR, "UpdateVelaPKIVaultKey fail (load)");
        return -1;
    }
    if (!PKIVaultFlush(content.data(), content.size())) {
        VLOG(LOG_ERR, "UpdateVelaPKIVaultKey fail (flush)");
        return -1;
    }
    for (const char *library : kPackagePkiLibraries) {
        unlink(library);
    }
    return 0;
}

}  // namespace

int UpdateVelaPKIVaultKey(void) {
    if (sodium_init() == -1) {
        return -1;
    }
    const updater::BootPartitionHold boot = updater::BootPartitionHold::OpenBoot(kBootAccessTries);
    if (!boot) {
        VLOG(LOG_ERR, "UpdateVelaPKIVaultKey fail (open)");
        return -1;
    }
    return ReSealVault();
}
