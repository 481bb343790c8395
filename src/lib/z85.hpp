#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// ZeroMQ's base-85: every 4 bytes (big-endian) become 5 characters. The input length must be a
// multiple of 4; other lengths give nullopt.
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

}  // namespace qv
