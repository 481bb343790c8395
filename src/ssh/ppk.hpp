#pragma once
// PuTTY private key files (.ppk versions 2 and 3): checked, decrypted and rewritten as an
// unencrypted OpenSSH private key that libssh imports. Key types: RSA, ECDSA (NIST curves),
// Ed25519.
#include <string>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

bool looks_like_ppk(std::string_view text);

// The OpenSSH key text, or a Key error. `passphrase` is "" when none is stored.
Result<std::string> ppk_to_openssh(std::string_view text, const std::string& passphrase);

}  // namespace qv
