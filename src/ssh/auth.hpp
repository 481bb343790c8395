#pragma once
// Logs the profile's user in with the one method the profile names.
#include <libssh/libssh.h>

#include "lib/app_error.hpp"
#include "store/server_profile.hpp"

namespace qv {

// The session's handshake is done; `event` holds the session (for polling while waiting).
Status authenticate(ssh_session session, ssh_event event, const ServerProfile& profile);

// Keyboard-interactive rounds answered in one login.
inline constexpr int kKbdInteractiveRounds = 5;

}  // namespace qv
