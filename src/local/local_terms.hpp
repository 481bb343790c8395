#pragma once
// Interactive shells on this machine in pseudo-terminals. Output goes as raw bytes to the open's
// TermOutput; the end of each terminal is announced once, after its last output and after it has
// left the map.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/term_output.hpp"
#include "local/local_term_state.hpp"

namespace qv {

// Starts the user's login shell in a new pseudo-terminal of cols x rows and registers it under
// `term_id`, replacing (not hanging up) a terminal registered there before. Nothing is
// registered and nothing announced when it fails.
Status local_term_open(const std::shared_ptr<LocalTermState>& state, const std::string& term_id,
                       uint32_t cols, uint32_t rows, TermOutput output);

// "Terminal closed" once the terminal has left the map.
Status local_term_write(LocalTermState& state, const std::string& term_id, std::string_view data);
Status local_term_resize(LocalTermState& state, const std::string& term_id, uint32_t cols,
                         uint32_t rows);

// Forgets the terminal and hangs its shell up; the end is announced when the output has ended.
// Unknown ids are fine.
void local_term_close(LocalTermState& state, const std::string& term_id);

Result<std::shared_ptr<LocalTerminal>> get_local_terminal(LocalTermState& state,
                                                          const std::string& term_id);

}  // namespace qv
