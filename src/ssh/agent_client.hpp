#pragma once
// The little of the SSH agent protocol that authentication needs before libssh takes over:
// reaching the agent named by SSH_AUTH_SOCK and listing its identities.
#include <string>
#include <vector>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"

namespace qv {

struct AgentIdentity {
  std::string blob;  // the public key in wire encoding
  std::string comment;
};

// Msg "Could not reach SSH agent: {}" on failure.
Result<UniqueFd> connect_agent();
// Msg "SSH agent error: {}" on failure.
Result<std::vector<AgentIdentity>> list_agent_identities(int fd);

}  // namespace qv
