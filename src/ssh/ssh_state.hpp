#pragma once
// Connections, SSH terminals and jobs by id. Filled by the SSH layer.
namespace qv {

struct SshState {};

}  // namespace qv
