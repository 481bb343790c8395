/*
 * Turns SFTP requests into bytes and received bytes into packets and values. PacketWriter appends
 * fields to a buffer and finish fills in the length, PacketSplitter cuts whole packets out of the
 * buffered stream, and the parse functions read their bodies. A body that ends early, or a count
 * larger than the remaining bytes could hold, yields nullopt and leaves the caller to report it.
 */
#include "ssh/sftp/sftp_wire.hpp"

namespace qv::sftp {

namespace {

constexpr uint32_t kAttrSize = 0x1;
constexpr uint32_t kAttrUidGid = 0x2;
constexpr uint32_t kAttrPermissions = 0x4;
constexpr uint32_t kAttrTimes = 0x8;
constexpr uint32_t kAttrExtended = 0x80000000;

// The packet length or request id at `p`, where at least four bytes are known to be.
uint32_t load_u32(const char* p) {
  return *WireReader(std::string_view(p, 4)).u32();
}

}  // namespace

PacketWriter& PacketWriter::u8(uint8_t v) {
  wire_u8(buf_, v);
  return *this;
}

PacketWriter& PacketWriter::u32(uint32_t v) {
  wire_u32(buf_, v);
  return *this;
}

PacketWriter& PacketWriter::u64(uint64_t v) {
  wire_u64(buf_, v);
  return *this;
}

PacketWriter& PacketWriter::str(std::string_view v) {
  wire_string(buf_, v);
  return *this;
}

// The flags tell the receiver which fields follow, so the writes must keep this order. Owner and
// group share one flag, as do the two times, so a pair with one half unset is left out. Empty
// attributes come to four zero bytes.
PacketWriter& PacketWriter::attrs(const FileAttrs& a) {
  uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrTimes;
  u32(flags);
  if (flags & kAttrSize) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (flags & kAttrPermissions) u32(*a.permissions);
  if (flags & kAttrTimes) u32(*a.atime).u32(*a.mtime);
  return *this;
}

// The first four bytes of `buf_` are held for the length, which does not count itself: a type byte
// and one u32 make 9 bytes and a length of 5. The buffer is moved out, so this ends the writer's
// use.
std::string PacketWriter::finish() {
  std::string len;
  wire_u32(len, static_cast<uint32_t>(buf_.size() - 4));
  buf_.replace(0, 4, len);
  return std::move(buf_);
}

// nullopt means either that more bytes are needed or that the stream is broken, so callers must
// ask broken() to tell them apart. Broken is final, since a wrong length leaves no way to find the
// next packet.
std::optional<Packet> PacketSplitter::next() {
  if (broken_) return std::nullopt;
  if (buf_.size() - pos_ < 4) return std::nullopt;
  uint32_t len = load_u32(buf_.data() + pos_);
  if (len < 1 || len > kMaxIncomingPacket) {
    broken_ = true;
    return std::nullopt;
  }
  if (buf_.size() - pos_ - 4 < len) return std::nullopt;
  const char* p = buf_.data() + pos_ + 4;
  Packet pkt;
  pkt.type = static_cast<uint8_t>(p[0]);
  if (pkt.type == kVersion) {
    pkt.body.assign(p + 1, len - 1);
  } else {
    // Other packets need a type byte and a four-byte id; a shorter one would make `len - 5` wrap
    // around.
    if (len < 5) {
      broken_ = true;
      return std::nullopt;
    }
    pkt.id = load_u32(p + 1);
    pkt.body.assign(p + 5, len - 5);
  }
  pos_ += 4 + len;
  // Drop consumed bytes now and then so the buffer does not grow with the stream.
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > (1u << 20)) {
    // Erasing moves the unread tail to the front, so it waits until over 1 MiB has been consumed
    // rather than happening for each packet.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return pkt;
}

std::optional<FileAttrs> parse_attrs(WireReader& r) {
  auto flags = r.u32();
  if (!flags) return std::nullopt;
  FileAttrs a;
  if (*flags & kAttrSize) {
    auto v = r.u64();
    if (!v) return std::nullopt;
    a.size = *v;
  }
  if (*flags & kAttrUidGid) {
    auto u = r.u32();
    auto g = r.u32();
    if (!u || !g) return std::nullopt;
    a.uid = *u;
    a.gid = *g;
  }
  if (*flags & kAttrPermissions) {
    auto v = r.u32();
    if (!v) return std::nullopt;
    a.permissions = *v;
  }
  if (*flags & kAttrTimes) {
    auto at = r.u32();
    auto mt = r.u32();
    if (!at || !mt) return std::nullopt;
    a.atime = *at;
    a.mtime = *mt;
  }
  if (*flags & kAttrExtended) {
    auto count = r.u32();
    if (!count) return std::nullopt;
    // Each pair takes at least 8 bytes, so a count beyond that cannot be honest.
    if (*count > r.left() / 8) return std::nullopt;
    // The pairs are not kept but must be read past, because in a name list the next entry starts
    // right after them.
    for (uint32_t i = 0; i < *count; ++i) {
      if (!r.string() || !r.string()) return std::nullopt;
    }
  }
  return a;
}

std::optional<std::vector<NameEntry>> parse_names(std::string_view body) {
  WireReader r(body);
  auto count = r.u32();
  // An entry takes at least 12 bytes (two empty strings and the attribute flags).
  if (!count || *count > r.left() / 12) return std::nullopt;
  std::vector<NameEntry> out;
  out.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    auto name = r.string();
    // The long name is read only to get past it. A missing name also leaves this empty, so one
    // check covers both.
    auto longname = name ? r.string() : std::nullopt;
    if (!longname) return std::nullopt;
    auto attrs = parse_attrs(r);
    if (!attrs) return std::nullopt;
    out.push_back({std::string(*name), *attrs});
  }
  return out;
}

std::optional<StatusReply> parse_status(std::string_view body) {
  WireReader r(body);
  auto code = r.u32();
  if (!code) return std::nullopt;
  StatusReply st{*code, {}};
  // A reply that ends after the code is accepted with an empty message, but a message that is cut
  // short is not.
  if (r.left() == 0) return st;
  auto msg = r.string();
  if (!msg) return std::nullopt;
  st.message = *msg;
  return st;
}

std::optional<std::string> parse_string_body(std::string_view body) {
  auto s = WireReader(body).string();
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::optional<VersionReply> parse_version(std::string_view payload) {
  WireReader r(payload);
  auto v = r.u32();
  if (!v) return std::nullopt;
  VersionReply out{*v, {}};
  while (r.left() > 0) {
    auto name = r.string();
    auto data = name ? r.string() : std::nullopt;
    if (!data) return std::nullopt;
    out.extensions.emplace_back(*name, *data);
  }
  return out;
}

// Known codes get fixed wording. A general failure or an unknown code says little by itself, so
// the server's message is preferred: code 99 without one gives "Error code 99".
std::string status_text(const StatusReply& st) {
  switch (st.code) {
    case kOk:
      return "Success";
    case kEof:
      return "End of file";
    case kNoSuchFile:
      return "No such file";
    case kPermissionDenied:
      return "Permission denied";
    case kFailure:
      return st.message.empty() ? "Failure" : st.message;
    case 5:
      return "Bad message";
    case 6:
      return "No connection";
    case 7:
      return "Connection lost";
    case 8:
      return "Operation unsupported";
    default:
      return st.message.empty() ? "Error code " + std::to_string(st.code) : st.message;
  }
}

}  // namespace qv::sftp
