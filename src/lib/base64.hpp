#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Standard alphabet. `pad` false drops the trailing '=' (host-key fingerprints).
std::string base64_encode(std::span<const uint8_t> bytes, bool pad = true);
inline std::string base64_encode(std::string_view s, bool pad = true) {
  return base64_encode({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, pad);
}
// Accepts padded and unpadded input; nullopt on any character outside the alphabet.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
// Strict base64: standard alphabet, canonical "=" padding. The fault's description, or none.
std::optional<std::string> base64_fault(std::string_view text);

}  // namespace qv
