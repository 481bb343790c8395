#pragma once
// SSH wire encoding (RFC 4251), shared by SSH keys, the agent protocol and SFTP packets:
// big-endian integers and length-prefixed strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Reads fields from a byte range that usually comes from outside: every getter checks the
// length against what is left and fails, consuming nothing, rather than guess.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<uint8_t> u8();
  std::optional<uint32_t> u32();
  std::optional<uint64_t> u64();
  // A length-prefixed string, as a view into the data.
  std::optional<std::string_view> string();
  // The next `n` raw bytes.
  std::optional<std::string_view> raw(size_t n);
  size_t left() const { return data_.size() - pos_; }
  bool empty() const { return left() == 0; }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void wire_u8(std::string& out, uint8_t v);
void wire_u32(std::string& out, uint32_t v);
void wire_u64(std::string& out, uint64_t v);
void wire_string(std::string& out, std::string_view s);

}  // namespace qv
