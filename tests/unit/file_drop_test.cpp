/*
 * Checks that a dropped URI list yields only local file paths, and that an event name and those
 * paths become the expected JSON.
 */
#include "shell/file_drop.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(FileDrop, UriListToLocalPaths) {
  // Three of the six URIs survive: an empty host or localhost counts as local. Escapes are decoded
  // once, so %25b gives %b, and %0A stays inside its path instead of splitting it.
  const std::string list =
      "# dragged from a file manager\r\n"
      "file:///home/me/report%201.txt\r\n"
      "file://localhost/srv/%C3%A9t%C3%A9/a%25b\r\n"
      "https://example.com/x.txt\r\n"
      "file://otherhost/share/f\r\n"
      "sftp://host/etc/passwd\r\n"
      "file:///tmp/line%0Abreak\n"
      "\r\n";
  EXPECT_EQ(uri_list_paths(list),
            (std::vector<std::string>{"/home/me/report 1.txt", "/srv/\xC3\xA9t\xC3\xA9/a%b",
                                      "/tmp/line\nbreak"}));
}

TEST(FileDrop, NothingUsable) {
  EXPECT_TRUE(uri_list_paths("").empty());
  EXPECT_TRUE(uri_list_paths("not a uri\r\n").empty());
  EXPECT_TRUE(uri_list_paths("file:relative/path\r\n").empty());
}

TEST(FileDrop, Payload) {
  std::vector<std::string> paths{"/a", "/b c"};
  EXPECT_EQ(file_drop_payload("drop", &paths).dump(), R"({"type":"drop","paths":["/a","/b c"]})");
  // Without a list, paths is null, not an empty array.
  EXPECT_EQ(file_drop_payload("enter").dump(), R"({"type":"enter","paths":null})");
}

}  // namespace
}  // namespace qv
