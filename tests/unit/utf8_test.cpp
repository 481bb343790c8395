// Strict UTF-8 for stored files; lossy decoding for whatever a server sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/utf8.hpp"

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

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
           {"a\xFF"
            "b",
            "a" + R + "b"},
           {"\xE2\x82", R},  // truncated at the end
           {"\xE2\x82"
            "x",
            R + "x"},                                 // truncated in the middle
           {"\xED\xA0\x80", R + R + R},               // a surrogate
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
           {"\xC0\xAF", R + R},                       // overlong
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

// Both read the same rules: decoding changes a text exactly when the strict check refuses it.
TEST(Utf8Lossy, ChangesExactlyTheTextsTheStrictCheckRefuses) {
  for (std::string text :
       {"", "ok", "\xc3\xa9", "\xc3", "\xe0\x80\xaf", "\xed\x9f\xbf", "\xed\xa0\x80",
        "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5", "x\xe2\x82", "\xe2\x82\xac"}) {
    EXPECT_EQ(is_valid_utf8(text), utf8_lossy(text) == text) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace qv
