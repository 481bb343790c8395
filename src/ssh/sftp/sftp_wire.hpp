#pragma once
// SFTP version 3 packets: building requests and taking replies apart. Every reply comes from the
// server, so every parse checks each length against what is left and fails rather than guess.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/wire.hpp"

namespace qv::sftp {

enum PacketType : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRealpath = 16,
  kStat = 17,
  kReadlink = 19,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum StatusCode : uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
};

enum OpenFlags : uint32_t {
  kOpenRead = 0x01,
  kOpenWrite = 0x02,
  kOpenCreate = 0x08,
  kOpenTruncate = 0x10,
};

// The largest packet we accept from a server: its data replies are at most what we asked for
// (never more than 256 KiB), and directory listings stay far below this.
constexpr uint32_t kMaxIncomingPacket = 4 * 1024 * 1024;

struct FileAttrs {
  std::optional<uint64_t> size;
  std::optional<uint32_t> uid, gid;
  std::optional<uint32_t> permissions;
  std::optional<uint32_t> atime, mtime;

  bool is_dir() const { return permissions && (*permissions & 0170000) == 0040000; }
  bool is_regular() const { return permissions && (*permissions & 0170000) == 0100000; }
  bool is_link() const { return permissions && (*permissions & 0170000) == 0120000; }
};

struct NameEntry {
  std::string name;
  FileAttrs attrs;
};

struct Packet {
  uint8_t type = 0;
  uint32_t id = 0;   // 0 for VERSION, which carries none
  std::string body;  // what follows the id (for VERSION: what follows the version number)
};

// Builds a packet field by field, leaving room for the packet length in front.
class PacketWriter {
 public:
  PacketWriter& u8(uint8_t v);
  PacketWriter& u32(uint32_t v);
  PacketWriter& u64(uint64_t v);
  PacketWriter& str(std::string_view v);
  PacketWriter& attrs(const FileAttrs& a);
  // The bytes with the leading packet length filled in (the writer is left empty).
  std::string finish();
  // The bytes without the length: the payload that follows a request's id.
  std::string payload() { return buf_.substr(4); }
  PacketWriter() { buf_.resize(4); }

 private:
  std::string buf_;
};

// Splits a byte stream into packets. Fails for good once a frame is malformed (too short,
// longer than kMaxIncomingPacket): the stream cannot be resynchronised after that.
class PacketSplitter {
 public:
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The next complete packet; none when more bytes are needed or the stream is broken.
  std::optional<Packet> next();
  bool broken() const { return broken_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool broken_ = false;
};

std::optional<FileAttrs> parse_attrs(WireReader& r);
// The body of a NAME reply.
std::optional<std::vector<NameEntry>> parse_names(std::string_view body);
struct StatusReply {
  uint32_t code = 0;
  std::string message;
};
// The body of a STATUS reply (the message and language tag are optional in old servers).
std::optional<StatusReply> parse_status(std::string_view body);
// The body of a HANDLE reply, or of DATA.
std::optional<std::string> parse_string_body(std::string_view body);
// Extensions announced in VERSION (name → data), after the version number.
struct VersionReply {
  uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
std::optional<VersionReply> parse_version(std::string_view payload);

// The text shown for a status code.
std::string status_text(const StatusReply& st);

}  // namespace qv::sftp
