/*
 * Checks that a path is read from JSON either as a plain string or as an object holding base64 of
 * its exact bytes.
 */
#include "lib/wire_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv {
namespace {

using nlohmann::json;

TEST(WirePath, TextOrExactBytes) {
  // "/w==" gives the lone byte 0xff, which is not valid UTF-8 and so needs the bytes form. An
  // extra key beside bytes refuses the whole object.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"/srv/plain", "/srv/plain"},
      {json{{"bytes", "L3Nydi9jYWbp"}}, std::string("/srv/caf\xe9")},
      {json{{"bytes", "/w=="}}, std::string("\xff")},
      {json{{"bytes", "Y2Fm77+9"}}, std::string("caf\xef\xbf\xbd")},
      {json{{"bytes", ""}}, std::nullopt},      // an empty path
      {json{{"bytes", "YQBi"}}, std::nullopt},  // "a\0b"
      {json{{"bytes", "not base64!"}}, std::nullopt},
      {json{{"bytes", 7}}, std::nullopt},
      {json{{"bytes", "YQ=="}, {"x", 1}}, std::nullopt},
      {json::array({"a"}), std::nullopt},
      {json(3), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(wire_path(in), want) << in.dump();
}

}  // namespace
}  // namespace qv
