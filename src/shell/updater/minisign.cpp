/*
 * Decodes minisign public keys and signature files and checks them with libsodium. The parsers
 * test sizes, prefixes and algorithm bytes before they copy anything into the fixed arrays, so the
 * verify functions work on complete structs. A caller parses the key and the signature, feeds the
 * file through MinisignFileHash as it arrives, and passes the digest to verify_file_signature,
 * which runs verify_trusted_comment before it looks at the digest.
 */
#include "shell/updater/minisign.hpp"

#include <algorithm>
#include <vector>

#include "lib/base64.hpp"
#include "lib/text_lines.hpp"

namespace qv {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix. The parser cuts off exactly this length, and what is
// left must be the very bytes that the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

AppError bad(std::string what) {
  return AppError::msg("Update signature check failed: " + std::move(what));
}

void ensure_sodium() {
  // Idempotent and safe to call from several threads; it only fails without a random source,
  // which verification does not use.
  if (sodium_init() < 0) return;
}

// Does no bounds check of its own: callers test the size of `from` first, so that `at` + N stays
// inside it.
template <size_t N>
void copy_into(std::array<uint8_t, N>& to, const std::vector<uint8_t>& from, size_t at) {
  std::copy_n(from.begin() + static_cast<ptrdiff_t>(at), N, to.begin());
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view encoded) {
  auto file = base64_decode(encoded);
  if (!file) return bad("the public key is not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return bad("the public key is not a minisign key file");
  auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return bad("the public key is not an Ed25519 minisign key");
  MinisignKey key;
  copy_into(key.key_id, *raw, 2);
  copy_into(key.public_key, *raw, 10);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return bad("the signature is not a minisign signature file");
  auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
  if (!raw || raw->size() != 74) return bad("the signature is malformed");
  // The algorithm bytes are outside the global signature: a genuine "ED" signature relabelled
  // "Ed" verifies over a 64-byte file holding the digest. Only the prehashed form is accepted.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    return bad(
        "the signature uses the legacy algorithm, which is not accepted; sign with "
        "`minisign -S` without -l");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D')
    return bad("the signature's algorithm is not supported");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return bad("the global signature is malformed");
  MinisignSignature sig;
  copy_into(sig.key_id, *raw, 2);
  copy_into(sig.signature, *raw, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global, 0);
  return sig;
}

Status verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  ensure_sodium();
  // A matching id proves nothing, since no signature covers it; it only gives a clearer message
  // than a failed verification would.
  if (sig.key_id != key.key_id) return bad("the update was signed with another key");
  // The signed message is the 64 raw signature bytes followed directly by the comment, without its
  // prefix. For "quorvane 0.2.0" that is 64 + 14 = 78 bytes.
  std::vector<uint8_t> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_text.data(),
                                  signed_text.size(), key.public_key.data()) != 0)
    return bad("the trusted comment's signature is invalid");
  return ok_status();
}

MinisignFileHash::MinisignFileHash() {
  ensure_sodium();
  // A null key of length 0 selects the unkeyed hash. The output length goes into the BLAKE2b
  // parameters, so it must equal the size asked for in finish().
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void MinisignFileHash::update(std::span<const uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

// Call once, after the last update: the state cannot be used again once finalised.
std::array<uint8_t, 64> MinisignFileHash::finish() {
  std::array<uint8_t, 64> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

Status verify_file_signature(const MinisignKey& key, const MinisignSignature& sig,
                             const std::array<uint8_t, 64>& digest) {
  QV_CHECK(verify_trusted_comment(key, sig));
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                  key.public_key.data()) != 0)
    return bad("the downloaded file does not match its signature");
  return ok_status();
}

}  // namespace qv
