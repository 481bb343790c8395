// The text rules under the catalogue: strict UTF-8 for stored files, Unicode trimming for saves.
#include <gtest/gtest.h>

#include "store/text_trim.hpp"
#include "store/utf8.hpp"

namespace qv {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  for (const char* text : {"", "plain ASCII\n", "\x7f", "é", "日本語", "\xf0\x9f\x98\x80",
                           "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

TEST(Utf8, RejectsMalformedText) {
  for (const char* text : {
           "\x80",              // lone continuation byte
           "\xc3",              // cut off at the end
           "\xc3\x28",          // lead byte without continuation
           "\xc0\x80",          // overlong NUL
           "\xc1\xbf",          // overlong
           "\xe0\x80\xaf",      // overlong three-byte
           "\xf0\x80\x80\xaf",  // overlong four-byte
           "\xed\xa0\x80",      // surrogate
           "\xf4\x90\x80\x80",  // above U+10FFFF
           "\xf5\x80\x80\x80",  // impossible lead byte
           "\xff",              // never in UTF-8
           "ok\xe2\x82",        // three-byte sequence cut off
       }) {
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(std::string(text));
  }
}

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
