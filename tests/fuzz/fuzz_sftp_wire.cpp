// An SFTP server's reply stream: split into packets whole and in pieces, and every packet body
// read by every reader, whatever type the packet claims. What a reader accepts must survive
// being written back and read again.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "ssh/sftp/sftp_wire.hpp"

namespace {

using namespace qv::sftp;
using qv::WireReader;
using qv::fuzz::check;

bool same_attrs(const FileAttrs& a, const FileAttrs& b) {
  return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions &&
         a.atime == b.atime && a.mtime == b.mtime;
}

bool same_packet(const Packet& a, const Packet& b) {
  return a.type == b.type && a.id == b.id && a.body == b.body;
}

struct Split {
  std::vector<Packet> packets;
  bool broken = false;
};

// Appends to `out.packets` without clearing it, so one Split can gather the packets of many feeds,
// while `broken` is overwritten and reflects the splitter's latest state.
void drain(PacketSplitter& s, Split& out) {
  while (auto p = s.next()) out.packets.push_back(std::move(*p));
  out.broken = s.broken();
}

// The stream as a server would send it: each packet framed with its length.
std::string frame(const std::vector<Packet>& packets) {
  std::string out;
  for (const Packet& p : packets) {
    PacketWriter w;
    w.u8(p.type);
    // A version packet carries no id: its body follows the type byte directly. Writing one here
    // would shift the body by four bytes when the stream is split again.
    if (p.type != kVersion) w.u32(p.id);
    std::string framed = w.finish();
    // The length finish() put in front doesn't cover the body, which is appended raw, so it is
    // replaced. It counts everything after its own four bytes: type and id make `framed` 9 bytes
    // long, and with a 10-byte body the length is 9 - 4 + 10 = 15, stored as 00 00 00 0f.
    uint32_t len = static_cast<uint32_t>(framed.size() - 4 + p.body.size());
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(len >> (24 - 8 * i));
    out += framed;
    out += p.body;
  }
  return out;
}

// Bytes left over after the attributes in `body` are tolerated, but the rewritten form must be
// consumed to its last byte.
void check_attrs(std::string_view body) {
  WireReader r(body);
  auto a = parse_attrs(r);
  if (!a) return;
  PacketWriter w;
  w.attrs(*a);
  std::string again = w.payload();
  WireReader r2(again);
  auto b = parse_attrs(r2);
  check(b && same_attrs(*a, *b) && r2.left() == 0, "attributes read back differently");
}

void check_names(std::string_view body) {
  auto names = parse_names(body);
  if (!names) return;
  PacketWriter w;
  w.u32(static_cast<uint32_t>(names->size()));
  // The middle string of an entry, the long listing line, is written empty and left out of the
  // comparison; only the name and attributes must survive.
  for (const NameEntry& e : *names) w.str(e.name).str("").attrs(e.attrs);
  std::string again = w.payload();
  auto back = parse_names(again);
  // The counts are compared first because the loop indexes both lists by the size of the first.
  check(back && back->size() == names->size(), "names read back differently");
  for (size_t i = 0; i < names->size(); ++i)
    check((*back)[i].name == (*names)[i].name && same_attrs((*back)[i].attrs, (*names)[i].attrs),
          "a name entry read back differently");
}

void check_status(std::string_view body) {
  auto st = parse_status(body);
  if (!st) return;
  (void)status_text(*st);
  PacketWriter w;
  // The closing empty string takes the place of the language tag, which is not compared.
  w.u32(st->code).str(st->message).str("");
  auto back = parse_status(w.payload());
  check(back && back->code == st->code && back->message == st->message,
        "status read back differently");
}

void check_string_body(std::string_view body) {
  auto s = parse_string_body(body);
  if (!s) return;
  PacketWriter w;
  w.str(*s);
  auto back = parse_string_body(w.payload());
  check(back && *back == *s, "handle or data read back differently");
}

void check_version(std::string_view body) {
  auto v = parse_version(body);
  if (!v) return;
  PacketWriter w;
  w.u32(v->version);
  // Unlike the names, the extension pairs are written without a count in front; they simply run to
  // the end of the body.
  for (const auto& [name, data] : v->extensions) w.str(name).str(data);
  auto back = parse_version(w.payload());
  check(back && back->version == v->version && back->extensions == v->extensions,
        "version read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);

  // This single-feed result is the reference for both other splits and the source of the bodies
  // given to the readers.
  Split whole;
  {
    PacketSplitter s;
    s.feed(stream);
    drain(s, whole);
  }
  // The same bytes as the network would hand them over: in uneven pieces, asking after each.
  Split pieces;
  {
    // The small sizes cut through length fields: the first feed holds one byte of a length and the
    // second its other three. The sizes repeat until the input is used up.
    static constexpr std::array<size_t, 8> kPieces = {1, 3, 4, 7, 2, 64, 5, 1000};
    PacketSplitter s;
    size_t at = 0;
    for (size_t k = 0; at < size; ++k) {
      // The last piece is cut to what remains: 10 bytes arrive as 1, 3, 4 and then min(7, 2) = 2.
      size_t n = std::min(kPieces[k % kPieces.size()], size - at);
      s.feed(stream.substr(at, n));
      at += n;
      drain(s, pieces);
    }
    // Empty input never enters the loop, so this call makes sure the splitter is asked at least
    // once, as it is for the whole stream.
    drain(s, pieces);
  }
  check(whole.broken == pieces.broken && whole.packets.size() == pieces.packets.size(),
        "splitting in pieces changed the packets");
  for (size_t i = 0; i < whole.packets.size(); ++i)
    check(same_packet(whole.packets[i], pieces.packets[i]), "splitting in pieces changed a packet");

  // The packets framed again split into the same packets.
  {
    PacketSplitter s;
    // Only complete packets are framed, without any unfinished or broken tail, so this split must
    // not be broken even when `whole` is.
    s.feed(frame(whole.packets));
    Split again;
    drain(s, again);
    check(!again.broken && again.packets.size() == whole.packets.size(),
          "framed packets split differently");
    for (size_t i = 0; i < whole.packets.size(); ++i)
      check(same_packet(whole.packets[i], again.packets[i]), "a framed packet split differently");
  }

  for (const Packet& p : whole.packets) {
    check_attrs(p.body);
    check_names(p.body);
    check_status(p.body);
    check_string_body(p.body);
    check_version(p.body);
  }
  // Bodies are also read straight from the input, without a frame around them.
  check_attrs(stream);
  check_names(stream);
  check_status(stream);
  check_string_body(stream);
  check_version(stream);
  return 0;
}
