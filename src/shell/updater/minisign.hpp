#pragma once
// minisign signatures (Ed25519, libsodium): the public key, the .minisig text, and checking a file
// against both. A signature file holds a signature of the file (algorithm "ED": over the
// BLAKE2b-512 of the file) and a global signature over that signature followed by the trusted
// comment, so the trusted comment cannot be swapped either. Legacy "Ed" signatures (over the file
// itself) are refused: the algorithm bytes are not covered by the global signature, so accepting
// both would let anyone turn a genuine signature into one over the 64 bytes of its digest.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"

namespace qv {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// `encoded` is the base64 of the whole public key file (comment line and key line).
Result<MinisignKey> parse_minisign_key(std::string_view encoded);
// `text` is the content of the .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Key id and global signature: proves that the trusted comment was signed by `key`.
Status verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// The file's BLAKE2b-512, fed in pieces while the bytes arrive.
class MinisignFileHash {
 public:
  MinisignFileHash();
  void update(std::span<const uint8_t> bytes);
  std::array<uint8_t, 64> finish();

 private:
  crypto_generichash_state state_;
};

// Checks the file signature against the file's `digest`, and the global one.
Status verify_file_signature(const MinisignKey& key, const MinisignSignature& sig,
                             const std::array<uint8_t, 64>& digest);

}  // namespace qv
