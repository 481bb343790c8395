#include "lib/utf8.hpp"

#include <cstdint>

namespace qv {

namespace {

struct Utf8Step {
  size_t length;  // at least 1
  bool valid;
};

// The sequence at the start of the non-empty `s`: a whole character, or else its maximal invalid
// subpart (the lead byte and the continuation bytes that fit it before the fault).
Utf8Step next_sequence(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  uint8_t c = p[0];
  if (c < 0x80) return {1, true};
  size_t need;
  // The allowed range of the second byte narrows for the lead bytes whose shortest forms or
  // surrogates would otherwise slip through.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t j = 1;
  for (; j <= need && j < s.size(); ++j) {
    uint8_t b = p[j];
    uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  return {j, j == need + 1};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Utf8Step step = next_sequence(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step step = next_sequence(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      out += kReplacement;
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

}  // namespace qv
