#include "store/text_trim.hpp"

#include <cstdint>

namespace qv {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the white-space character at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  size_t len = b(0) < 0x80 ? 1 : b(0) < 0xE0 ? 2 : b(0) < 0xF0 ? 3 : 4;
  if (len > s.size()) return 0;
  char32_t c = len == 1 ? b(0) : b(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (b(i) & 0x3F);
  return is_white_space(c) ? len : 0;
}

// Length in bytes of the white-space character at the end of `s`, or 0.
size_t trailing_space(std::string_view s) {
  size_t start = s.size();
  // Step back over continuation bytes to the lead byte of the last character.
  while (start > 0 && (static_cast<uint8_t>(s[start - 1]) & 0xC0) == 0x80 && s.size() - start < 3)
    --start;
  if (start == 0) return 0;
  --start;
  size_t len = leading_space(s.substr(start));
  return len == s.size() - start ? len : 0;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t a = text.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return text.substr(a, text.find_last_not_of(kSpace) - a + 1);
}

}  // namespace qv
