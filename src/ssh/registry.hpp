#pragma once
// Lookups and changes of the SshState maps.
#include <memory>
#include <string>

#include "lib/app_error.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

// The connection under the id, or Msg "Not connected".
Result<std::shared_ptr<SshConnection>> get_connection(SshState& state, const std::string& conn_id);

// Inserts the connection; answers the one it replaced, if any (the caller disconnects that one
// outside the lock).
std::shared_ptr<SshConnection> register_connection(SshState& state, const std::string& conn_id,
                                                   std::shared_ptr<SshConnection> conn);

// Removes the connection and every terminal entry naming the id, then sends the removed
// connection a disconnect. Never fails.
void close_connection(SshState& state, const std::string& conn_id);

// Registered, and its session has not ended.
bool is_connected(SshState& state, const std::string& conn_id);

// A fresh cancel record under the id, replacing any earlier one.
std::shared_ptr<JobFlag> register_job(SshState& state, const std::string& job_id);
void unregister_job(SshState& state, const std::string& job_id);
// Sets the flag of the job under the id and wakes its waiters; nothing when none is registered.
void cancel_job(SshState& state, const std::string& job_id);

}  // namespace qv
