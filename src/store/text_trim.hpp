#pragma once
#include <string>
#include <string_view>

namespace qv {

// The text without leading and trailing Unicode white space (the White_Space property: ASCII
// space and controls \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). The text is UTF-8.
std::string trim_unicode_space(std::string_view text);

// The text without leading and trailing ASCII white space (space, \t \n \v \f \r): for what
// programs print.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace qv
