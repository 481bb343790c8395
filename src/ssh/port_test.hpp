#pragma once
// Proving that a fresh login works on another port of a stored server before the pages move sshd
// there: a complete, separate connection that is closed again at once.
#include <cstdint>
#include <string>

#include "lib/app_error.hpp"
#include "ssh/session_loop.hpp"
#include "ssh/ssh_state.hpp"
#include "store/server_store.hpp"

namespace qv {

inline constexpr const char* kPortTestPrefix = "porttest-";

// Carries the host key accepted for the stored port over to `port` (never replacing one already
// accepted there), then connects, authenticates and probes under a throwaway connection id and
// closes that connection whatever happened. The tab's own connection is never touched.
Status test_port(SshState& state, ServerStore& store, const std::string& server_id, uint16_t port,
                 LoopSettings settings = {});

}  // namespace qv
