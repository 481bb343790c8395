// Trimming: Unicode white space for saves, ASCII white space for what programs print.
#include <gtest/gtest.h>

#include "store/text_trim.hpp"

namespace qv {
namespace {

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, unicode, ascii;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" \t\n\v\f\rx \t\n\v\f\r", "x", "x"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x",
       "\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085"},
      {"  my server  ", "my server", "my server"},
      {"0\r\n", "0", "0"},
      {"x\u3000y", "x\u3000y", "x\u3000y"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"日本 ", "日本", "日本"},
      {" \xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.in), c.unicode) << c.in;
    EXPECT_EQ(trim_ascii_space(c.in), c.ascii) << c.in;
  }
}

}  // namespace
}  // namespace qv
