/*
 * Decodes and appends big-endian fields. The reader steps one position through data it does not
 * own, so the views it returns last only as long as that data. Each wire_ function writes what the
 * getter of the same name reads.
 */
#include "lib/wire.hpp"

namespace qv {

std::optional<uint8_t> WireReader::u8() {
  if (left() < 1) return std::nullopt;
  return static_cast<uint8_t>(data_[pos_++]);
}

std::optional<uint32_t> WireReader::u32() {
  if (left() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(data_.data() + pos_);
  pos_ += 4;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::optional<uint64_t> WireReader::u64() {
  if (left() < 8) return std::nullopt;
  // All 8 bytes are known to be there, so neither read fails; the high half must be read first.
  uint64_t hi = *u32();
  return (hi << 32) | *u32();
}

std::optional<std::string_view> WireReader::raw(size_t n) {
  if (left() < n) return std::nullopt;
  std::string_view out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

std::optional<std::string_view> WireReader::string() {
  // u32 has already moved past the 4 length bytes when raw fails, so the starting position is kept
  // for going back.
  size_t save = pos_;
  auto len = u32();
  if (!len) return std::nullopt;
  auto out = raw(*len);
  if (!out) pos_ = save;
  return out;
}

void wire_u8(std::string& out, uint8_t v) {
  out.push_back(static_cast<char>(v));
}

void wire_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void wire_u64(std::string& out, uint64_t v) {
  wire_u32(out, static_cast<uint32_t>(v >> 32));
  wire_u32(out, static_cast<uint32_t>(v));
}

void wire_string(std::string& out, std::string_view s) {
  wire_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

}  // namespace qv
