#include "lib/wire.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(Wire, ReadsBackWhatWasWritten) {
  std::string bytes;
  wire_u8(bytes, 0xfe);
  wire_u32(bytes, 0x01020304);
  wire_u64(bytes, 0x1122334455667788);
  wire_string(bytes, std::string("a\0b", 3));
  wire_string(bytes, "");
  EXPECT_EQ(bytes.substr(0, 5), std::string("\xfe\x01\x02\x03\x04", 5));
  WireReader r(bytes);
  EXPECT_EQ(r.u8(), 0xfe);
  EXPECT_EQ(r.u32(), 0x01020304u);
  EXPECT_EQ(r.u64(), 0x1122334455667788u);
  EXPECT_EQ(r.string(), std::string_view("a\0b", 3));
  EXPECT_EQ(r.string(), "");
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(r.u8());
}

// A field the data is too short for fails and leaves the reader where it was, so a caller may
// read the rest another way.
TEST(Wire, AShortFieldFailsAndConsumesNothing) {
  std::string bytes;
  wire_u32(bytes, 9);
  bytes += "abc";
  WireReader r(bytes);
  EXPECT_FALSE(r.string());
  EXPECT_FALSE(r.u64());
  EXPECT_FALSE(r.raw(8));
  EXPECT_EQ(r.left(), 7u);
  EXPECT_EQ(r.u32(), 9u);
  EXPECT_FALSE(r.u32());
  EXPECT_EQ(r.rest(), "abc");
}

}  // namespace
}  // namespace qv
