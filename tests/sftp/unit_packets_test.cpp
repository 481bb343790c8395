// The packet parser reads what a server sends: malformed input must be refused, never crash or
// read past the end.
#include <gtest/gtest.h>

#include <string>

#include "ssh/sftp/sftp_wire.hpp"

namespace qv::sftp {
namespace {

std::string be32(uint32_t v) {
  return PacketWriter().u32(v).payload();
}
std::string str(const std::string& s) {
  return be32(static_cast<uint32_t>(s.size())) + s;
}
// The length prefix counts the body only, not its own four bytes.
std::string frame(const std::string& body) {
  return be32(static_cast<uint32_t>(body.size())) + body;
}

TEST(SftpPackets, SplitsFramesArrivingInPieces) {
  // A status reply (type 0x65, id 7, code 0) followed by a version reply, which carries a version
  // number where other replies have an id. They take 13 and 9 bytes, so the loop below makes 22
  // feeds of one byte and no length field arrives whole.
  std::string stream =
      frame(std::string("\x65", 1) + be32(7) + be32(0)) + frame(std::string("\x02", 1) + be32(3));
  PacketSplitter s;
  for (char c : stream) s.feed(std::string(1, c));
  auto a = s.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, kStatus);
  EXPECT_EQ(a->id, 7u);
  auto b = s.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->type, kVersion);
  // Running out of bytes between two packets is the normal idle state and must not count as
  // broken.
  EXPECT_FALSE(s.next());
  EXPECT_FALSE(s.broken());
}

TEST(SftpPackets, RefusesBrokenFrames) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The two oversized lengths come with one byte of body or none, so they must be refused on the
  // length field alone, without waiting for the rest. The last frame is complete, but holds only
  // two of the four id bytes after its type.
  const Case cases[] = {
      {"zero length", be32(0)},
      {"length beyond any reply", be32(0xffffffff) + "x"},
      {"length just past the cap", be32(kMaxIncomingPacket + 1)},
      {"reply too short for its id", frame(std::string("\x65\x00\x00", 3))},
  };
  for (const auto& c : cases) {
    PacketSplitter s;
    s.feed(c.bytes);
    EXPECT_FALSE(s.next()) << c.what;
    EXPECT_TRUE(s.broken()) << c.what;
    // This packet is well formed. After a bad length the packet boundaries are lost, so even good
    // bytes may no longer be parsed.
    s.feed(frame(std::string("\x65", 1) + be32(1) + be32(0)));
    EXPECT_FALSE(s.next()) << c.what << ": a broken stream stays broken";
  }
}

TEST(SftpPackets, RefusesMalformedBodies) {
  // The flag word 0x8000000f announces every attribute group used here: size (1), owner (2),
  // permissions (4), times (8) and extended pairs (0x80000000). The values follow in that order:
  // size 5, uid 1, gid 2, mode 0100644, atime 3, mtime 4 and one pair, k and v.
  const std::string attrs_all = be32(0x8000000f) + PacketWriter().u64(5).payload() + be32(1) +
                                be32(2) + be32(0100644) + be32(3) + be32(4) + be32(1) + str("k") +
                                str("v");
  // Well-formed bodies first, so the table shows that only the fault makes the difference.
  EXPECT_TRUE(parse_names(be32(1) + str("a") + str("long a") + attrs_all));
  EXPECT_TRUE(parse_status(be32(2) + str("gone") + str("en")));
  EXPECT_TRUE(parse_version(be32(3) + str("limits@openssh.com") + str("1")));

  struct Case {
    const char* what;
    std::string body;
  };
  // The table cuts one entry off at successive fields. After the two names comes the flag word:
  // flag 1 promises an eight-byte size, flags 2 and 8 promise two words each, but only four bytes
  // follow. The huge count is backed by a single complete entry, so reading must fail at the
  // second.
  const Case names[] = {
      {"empty", ""},
      {"count without entries", be32(1)},
      {"huge count", be32(0xffffffff) + str("a") + str("b") + be32(0)},
      {"name longer than the packet", be32(1) + be32(1000) + "ab"},
      {"missing long name", be32(1) + str("a")},
      {"missing attributes", be32(1) + str("a") + str("b")},
      {"size flag without size", be32(1) + str("a") + str("b") + be32(1) + be32(0)},
      {"uid without gid", be32(1) + str("a") + str("b") + be32(2) + be32(0)},
      {"times cut short", be32(1) + str("a") + str("b") + be32(8) + be32(0)},
      {"extended count too large",
       be32(1) + str("a") + str("b") + be32(0x80000000) + be32(0x7fffffff)},
      {"extended pair cut short",
       be32(1) + str("a") + str("b") + be32(0x80000000) + be32(1) + str("k")},
  };
  for (const auto& c : names) EXPECT_FALSE(parse_names(c.body)) << c.what;

  EXPECT_FALSE(parse_status("")) << "status without code";
  EXPECT_FALSE(parse_status(be32(2) + be32(50) + "x")) << "message longer than the packet";
  EXPECT_FALSE(parse_string_body("")) << "handle without length";
  EXPECT_FALSE(parse_string_body(be32(9) + "abc")) << "handle longer than the packet";
  EXPECT_FALSE(parse_version("")) << "version without number";
  EXPECT_FALSE(parse_version(be32(3) + str("name"))) << "extension without data";
  const std::string short_attrs = be32(4);
  WireReader r(short_attrs);
  EXPECT_FALSE(parse_attrs(r)) << "permissions flag without permissions";
}

TEST(SftpPackets, ReadsAttributesAndStatusTexts) {
  // Flags 0xf are the four plain groups: size 261120, uid 1000, gid 1001, mode 0104755, atime 11,
  // mtime 22. The mode is a regular file with the setuid bit, which must not disturb the type
  // check below.
  const std::string bytes = be32(0xf) + PacketWriter().u64(261120).payload() + be32(1000) +
                            be32(1001) + be32(0104755) + be32(11) + be32(22);
  WireReader r(bytes);
  auto a = parse_attrs(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 261120u);
  EXPECT_EQ(a->permissions, 0104755u);
  EXPECT_TRUE(a->is_regular());
  EXPECT_EQ(a->atime, 11u);
  EXPECT_EQ(a->mtime, 22u);
  // A known code gets a fixed text, whatever message the server sent with it.
  EXPECT_EQ(status_text({kPermissionDenied, "whatever"}), "Permission denied");
  EXPECT_EQ(status_text({kNoSuchFile, ""}), "No such file");
}

// Fields left unset must stay unset after the round trip, not come back as zero. Access and
// modification time share one flag, so both are set here.
TEST(SftpPackets, WritesAttributesAsTheyAreRead) {
  FileAttrs a;
  a.permissions = 01777;
  a.atime = 5;
  a.mtime = 6;
  std::string bytes = PacketWriter().attrs(a).payload();
  WireReader r(bytes);
  auto back = parse_attrs(r);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->size);
  EXPECT_FALSE(back->uid);
  EXPECT_EQ(back->permissions, 01777u);
  EXPECT_EQ(back->mtime, 6u);
  // No bytes may remain: the writer put out exactly the fields that its flags announce.
  EXPECT_EQ(r.left(), 0u);
}

}  // namespace
}  // namespace qv::sftp
