#pragma once
// Interactive shells on this machine in pseudo-terminals, driven by the page. Output travels as
// raw bytes on the open call's channel; the end of each terminal is announced once with the
// term-exit event, after its last output and after it has left the map.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "local/local_term_state.hpp"
#include "shell/channel.hpp"
#include "shell/event_hub.hpp"

namespace qv {

// Starts the user's login shell in a new pseudo-terminal of cols x rows and registers it under
// `term_id`, replacing (not hanging up) a terminal registered there before. Nothing is
// registered and nothing announced when it fails.
Status local_term_open(const std::shared_ptr<LocalTermState>& state,
                       const std::shared_ptr<EventHub>& events, const std::string& term_id,
                       uint32_t cols, uint32_t rows, Channel on_data);

// "Terminal closed" once the terminal has left the map.
Status local_term_write(LocalTermState& state, const std::string& term_id, std::string_view data);
Status local_term_resize(LocalTermState& state, const std::string& term_id, uint32_t cols,
                         uint32_t rows);

// Forgets the terminal and hangs its shell up; term-exit follows when the output has ended.
// Unknown ids are fine.
void local_term_close(LocalTermState& state, const std::string& term_id);

Result<std::shared_ptr<LocalTerminal>> get_local_terminal(LocalTermState& state,
                                                          const std::string& term_id);

}  // namespace qv
