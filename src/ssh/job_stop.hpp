#pragma once
// Stopping a cancelled job on the server, not just its channel.
#include "lib/app_error.hpp"
#include "ssh/job_process.hpp"
#include "ssh/session_loop.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

// Ends every process of the job that runs on `ch` (through sudo when the job ran through it),
// then closes the channel. Succeeds only once none of them is left; otherwise the error names
// what still runs on the server, or why it could not be stopped.
Status stop_remote_job(const SshConnection& conn, RemoteChannel& ch, JobPidReader& reader,
                       bool sudo);

}  // namespace qv
