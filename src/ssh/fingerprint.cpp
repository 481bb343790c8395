/*
 * Hashes a host key's wire encoding into printable form; key_fingerprint() gets that encoding by
 * decoding libssh's base64 export.
 */
#include "ssh/fingerprint.hpp"

#include <openssl/sha.h>

#include "lib/base64.hpp"

namespace qv {

std::string blob_fingerprint(std::span<const uint8_t> blob) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(blob.data(), blob.size(), digest);
  // `false` leaves out the padding: the 32-byte digest gives 43 characters instead of 44.
  return "SHA256:" + base64_encode(std::span<const uint8_t>(digest, sizeof digest), false);
}

Result<std::string> key_fingerprint(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) {
    return AppError::ssh("Could not encode the server's host key");
  }
  auto blob = base64_decode(b64);
  // Freed before the decode result is checked, so both outcomes release it.
  ssh_string_free_char(b64);
  if (!blob) return AppError::ssh("Could not encode the server's host key");
  return blob_fingerprint(*blob);
}

}  // namespace qv
