#pragma once
// Unencrypted OpenSSH private key files put together from a key's parts, for keys that arrive in
// a form libssh cannot take whole (PuTTY files, PKCS#8 Ed25519).
#include <string>
#include <string_view>

namespace qv {

// The file text for one key: its public blob, the private part (key type and fields as the
// OpenSSH format lists them) and a comment.
std::string openssh_key_text(const std::string& public_blob, const std::string& private_part,
                             const std::string& comment);

// The private part of an Ed25519 key from its 32-byte public key and 32-byte seed.
std::string ed25519_private_part(std::string_view public_key, std::string_view seed);

// The public blob of an Ed25519 key.
std::string ed25519_public_blob(std::string_view public_key);

}  // namespace qv
