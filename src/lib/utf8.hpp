#pragma once
// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut-off sequence.
#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every invalid sequence (each maximal invalid subpart) replaced by
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qv
