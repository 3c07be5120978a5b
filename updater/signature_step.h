// The signature step, run as soon as the update directory is entered (for an update, its dry run,
// -b and -f), before anything of the update is read or run and before anything is written: with
// trusted keys installed, the update directory must be signed by one of them and hold nothing its
// signed SHA256SUMS does not vouch for; without keys, the run goes on as before and logs once
// that the signature was not checked.
#pragma once

#include "updater/run/run.h"
#include "updater/step_result.h"

namespace updater {

// Checks the run's update directory (entered and open). Goes on when no key is installed or the
// signature verifies; otherwise fails with kResultSignatureRefused at stage 'A' through the exit
// path, having logged the first file or reason to syslog and the update log. Keeps the verdict in
// the run and notes it in the dry run's report.
StepResult VerifyUpdateSignature(Run &run);

}  // namespace updater
