#pragma once
// Interactive terminals on an SSH channel with a pseudo-terminal. Output goes as raw bytes to the
// open's TermOutput; its end is announced once, after the last output and after the terminal has
// left the terminal map.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/term_output.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

// Opens a channel on the connection with an xterm-256color pseudo-terminal of cols x rows and
// runs `command` there, or the login shell when it is absent or blank. Registers the terminal
// under `term_id` (replacing the entry of an earlier terminal there) and starts its pump. Nothing
// is registered and nothing announced when it fails.
Status term_open(const std::shared_ptr<SshState>& state, const std::string& conn_id,
                 const std::string& term_id, uint32_t cols, uint32_t rows,
                 const std::optional<std::string>& command, TermOutput output);

// "Terminal closed" once the terminal has left the map.
Status term_write(SshState& state, const std::string& term_id, std::string_view data);
// Sizes go to the server as given: 0 stays 0.
Status term_resize(SshState& state, const std::string& term_id, uint32_t cols, uint32_t rows);

// Forgets the terminal and closes its channel; the end is announced when the channel has closed.
// Unknown ids are fine.
void term_close(SshState& state, const std::string& term_id);

// The writer of the terminal under the id, or "Terminal closed".
Result<std::shared_ptr<RemoteChannel>> get_ssh_terminal(SshState& state,
                                                        const std::string& term_id);

}  // namespace qv
