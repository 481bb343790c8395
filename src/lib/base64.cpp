/*
 * Converts bytes to base64 text and back, and checks text strictly. Both readers share one reverse
 * table, built at compile time from the alphabet, in which -1 marks a character outside it.
 * Decoding is lenient about padding and leftover bits, so a caller that needs canonical text has
 * to ask base64_fault as well.
 */
#include "lib/base64.hpp"

#include <array>

namespace qv {
namespace {

constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kChars[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const uint8_t> b, bool pad) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    out += kChars[v >> 18];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  size_t rest = b.size() - i;
  if (rest > 0) {
    // One or two bytes remain and are padded with zero bits. The single byte "M" (77) gives v =
    // 0x4D0000, hence indexes 19 and 16, and the text "TQ==".
    uint32_t v = uint32_t{b[i]} << 16;
    if (rest == 2) v |= uint32_t{b[i + 1]} << 8;
    out += kChars[v >> 18];
    out += kChars[(v >> 12) & 63];
    if (rest == 2) out += kChars[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover symbol carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Old bits may run off the top of acc: fewer than 8 are ever pending, and the cast below keeps
    // just the byte wanted.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

std::optional<std::string> base64_fault(std::string_view text) {
  if (text.size() % 4 != 0) return "Invalid length";
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      // The subtraction cannot wrap, as a text that enters the loop has at least 4 characters.
      if (i < text.size() - 2) return "Invalid padding";
      ++pad;
      continue;
    }
    if (pad) return "Invalid padding";
    if (kTable[static_cast<unsigned char>(c)] < 0)
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
             std::to_string(i) + ".";
  }
  if (pad) {
    // The bits that padding leaves over must be zero, or two texts would decode alike.
    int last = kTable[static_cast<unsigned char>(text[text.size() - pad - 1])];
    // One "=" leaves 18 bits for 2 bytes, so 2 are spare; two leave 12 bits for 1 byte, so 4 are
    // spare. "TR==" fails: R is 17, and 17 & 0xf is 1.
    int mask = pad == 1 ? 0x3 : 0xf;
    if (last & mask) return "Invalid last symbol";
  }
  return std::nullopt;
}

}  // namespace qv
