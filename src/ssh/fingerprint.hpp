#pragma once
// Host-key fingerprints as OpenSSH prints them: "SHA256:" and the unpadded base64 of the SHA-256
// of the key's wire encoding.
#include <cstdint>
#include <span>
#include <string>

#include <libssh/libssh.h>

#include "lib/app_error.hpp"

namespace qv {

std::string blob_fingerprint(std::span<const uint8_t> blob);
Result<std::string> key_fingerprint(ssh_key key);

}  // namespace qv
