#pragma once
// The one thread per SSH terminal that forwards its output and announces its end.
#include <memory>
#include <string>

#include "lib/term_output.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

// What the pump owns. The channel is the same object the map's entry writes through, but only the
// pump reads it; nothing in the map can stop the pump, which ends only when the channel does.
struct SshTermPump {
  std::shared_ptr<RemoteChannel> channel;
  TermOutput output;
  std::shared_ptr<SshState> state;
  std::string term_id;
};

// Forwards every chunk (standard and extended data alike) until the channel closes or the session
// ends, then removes its own entry, if still there, and announces the end.
void ssh_terminal_pump(SshTermPump p);

// Removes the entry under `term_id` only when it writes through `channel`: a terminal opened
// later under the same id stays. The removed writer is handed back so that its release happens
// outside the map's lock.
std::shared_ptr<RemoteChannel> take_ssh_terminal(SshState& state, const std::string& term_id,
                                                 const RemoteChannel* channel);

}  // namespace qv
