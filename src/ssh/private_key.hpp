#pragma once
// Private key files: OpenSSH (plain or encrypted), PKCS#8 (plain or encrypted), PKCS#1 RSA
// (plain or legacy PEM encryption), SEC 1 EC and PuTTY (.ppk v2, v3).
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "ssh/libssh_ptr.hpp"

namespace qv {

// Decodes the key text with the passphrase ("" when none is stored: never a null passphrase,
// with which OpenSSL would prompt on the terminal). Failures are Key errors.
Result<SshKeyPtr> decode_private_key(std::string_view text, const std::string& passphrase);

// "~/" at the start is the home directory: HOME, else USERPROFILE; no other form is expanded.
std::string expand_key_path(const std::string& path);

// Reads the file and decodes it. A file that cannot be read fails with the system's text (Io).
Result<SshKeyPtr> load_private_key(const std::string& path, const std::string& passphrase);

}  // namespace qv
