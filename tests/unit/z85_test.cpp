/*
 * Checks the Z85 text coding against a known vector and against bad input, then uses the decoder
 * to count the bytes behind generated command keys. A last test looks at the fixed characters of a
 * generated UUID.
 */
#include "lib/z85.hpp"

#include <gtest/gtest.h>

#include <set>

#include "lib/random.hpp"

namespace qv {
namespace {

TEST(Z85, EncodesAndDecodesTheReferenceVector) {
  const std::vector<uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RejectsLengthsThatAreNotWholeGroups) {
  const std::vector<uint8_t> three = {1, 2, 3};
  // Z85 turns 4 bytes into 5 characters, so 3 bytes or 6 characters leave a partial group.
  EXPECT_FALSE(z85_encode(three));
  EXPECT_FALSE(z85_decode("Hello!"));
  EXPECT_FALSE(z85_decode("Hell\""));  // outside the alphabet
}

TEST(CommandKey, IsTwentyCharactersOfSixteenFreshBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = new_command_key();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 20u);
    auto raw = z85_decode(*key);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 16u);
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, IsVersionFour) {
  auto id = new_uuid_v4();
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  // Index 14 holds the version digit; index 19 holds the variant, whose top bits 10 leave 8, 9, a
  // or b.
  EXPECT_EQ((*id)[14], '4');
  EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
}

}  // namespace
}  // namespace qv
