// What the driver does once the boot media and the payload are in place (the end of the
// post-update phase, the database dump old systems need, the success report), and the repair a
// failed update makes on one build.
#pragma once

#include "updater/common/fixed_paths.h"
#include "updater/run/run.h"

namespace updater {

// Path of the database dump script, and its exact content (eleven lines, 431 bytes).
inline constexpr char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/vela/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/vela/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/vela/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
// Highest build number of the running system whose update prepares the database dump.
inline constexpr long kLastBuildWithDump = 5873;
}  // namespace updater

// Progress 'C' 100, the finishing routine, the database dump on systems up to build 5873, the
// run's journal closed, the final progress line and the success messages. Always 0: nothing here
// fails the update.
int FinishPostUpdate(updater::Run &run);

// The post-update finishing routine: flushes the file systems so that everything the update
// placed is on disk. Its result is not used.
int PostUpdateFinishingRoutine(void);

// On a system of build "7135" only: removes "vos-upgrade" from the `custom` list of every
// package service. Failures are logged, never returned.
void ResetServiceReasons(void);
