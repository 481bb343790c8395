#pragma once
// SSH wire encoding (RFC 4251): big-endian uint32 and length-prefixed strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<uint32_t> u32();
  std::optional<uint8_t> byte();
  std::optional<std::string_view> string();
  // The next `n` raw bytes.
  std::optional<std::string_view> raw(size_t n);
  bool empty() const { return pos_ >= data_.size(); }
  std::string_view rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void wire_u32(std::string& out, uint32_t v);
void wire_string(std::string& out, std::string_view s);

}  // namespace qv
