/*
 * Checks that base64_fault passes canonical base64 and reports everything else in its samples.
 */
#include "lib/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(Base64, AcceptsOnlyCanonicalPaddedText) {
  for (std::string good : {"", "YQ==", "YWI=", "YWJj", "+/+/"})
    EXPECT_FALSE(base64_fault(good)) << good;
  // "YR==" has correct padding, but the unused low bits of R are not zero as they are in Q.
  for (std::string bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "YR==", "YW*j", "YW j", "=YWJ"})
    EXPECT_TRUE(base64_fault(bad)) << bad;
}

}  // namespace
}  // namespace qv
