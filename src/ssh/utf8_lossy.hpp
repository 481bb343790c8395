#pragma once
#include <string>
#include <string_view>

namespace qv {

// The bytes as UTF-8 text, every invalid sequence (each maximal invalid subpart) replaced by
// U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qv
