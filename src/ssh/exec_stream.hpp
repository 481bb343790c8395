#pragma once
// A remote command as a cancellable job whose output goes out chunk by chunk as it arrives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/flow_gate.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

// Answers the exit code (-1 when the server sent none), or "Cancelled" once the job was
// cancelled, whatever else happened. `on_data` gets standard output and standard error
// interleaved in arrival order. The job id is registered once the connection is found and
// unregistered on every way out. A cancel ends every process of the job on the server (through
// sudo when the job ran through it); when some are still there afterwards, or they could not be
// reached, the answer says so instead of "Cancelled". With `pace`, the channel is read only while
// the gate is open (whoever consumes the output opens it), and a cancel also ends a wait there.
Result<int32_t> exec_stream(SshState& state, const std::string& conn_id, const std::string& job_id,
                            const std::string& cmd, bool sudo,
                            const std::function<void(std::string_view)>& on_data,
                            std::shared_ptr<FlowGate> pace = nullptr);

}  // namespace qv
