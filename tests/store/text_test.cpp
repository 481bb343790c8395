// Unicode trimming for saves.
#include <gtest/gtest.h>

#include "store/text_trim.hpp"

namespace qv {
namespace {

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n\v\f\rx \t\n\v\f\r", "x"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
      {"  my server  ", "my server"},
      {"x\u3000y", "x\u3000y"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"日本 ", "日本"},
      {" \xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
