#include "ssh/sftp/sftp_file.hpp"

#include <algorithm>
#include <cstring>

namespace qv {

using namespace sftp;

namespace {

// Enough to keep a 50 ms round trip busy at well over 100 MiB/s, yet far below the memory a
// transfer may take.
constexpr uint64_t kReadAhead = 8 * 1024 * 1024;
constexpr uint64_t kWriteBehindMax = 8 * 1024 * 1024;
// A 64 KiB request's worth of in flight per 125 µs of round trip (512 MiB/s), never below four
// requests: loopback and a LAN stay at the floor, 20 ms and more reach the cap.
constexpr uint64_t kWriteBehindMin = 256 * 1024;
constexpr uint64_t kBytesPerSecond = 512ull * 1024 * 1024;

std::string handle_op(const std::string& handle, uint64_t offset) {
  return PacketWriter().str(handle).u64(offset).payload();
}

}  // namespace

uint64_t write_behind_for(std::optional<std::chrono::microseconds> round_trip) {
  if (!round_trip) return kWriteBehindMax;
  uint64_t bytes = static_cast<uint64_t>(round_trip->count()) * kBytesPerSecond / 1000000;
  return std::clamp(bytes, kWriteBehindMin, kWriteBehindMax);
}

AppError as_io(const AppError& e) {
  return e.kind() == AppError::Kind::Io ? e : AppError::io(e.source_text());
}

SftpFileReader::SftpFileReader(std::shared_ptr<SftpSession> session, std::string handle,
                               std::optional<uint64_t> limit, std::optional<uint64_t> expected_size)
    : session_(std::move(session)),
      handle_(std::move(handle)),
      limit_(limit),
      expected_(expected_size) {}

SftpFileReader::~SftpFileReader() {
  (void)close();
}

void SftpFileReader::drop_outstanding() {
  for (auto& r : queue_) session_->abandon(r.id);
  queue_.clear();
  in_flight_ = 0;
}

Status SftpFileReader::fill() {
  while (!eof_ && in_flight_ < kReadAhead) {
    if (expected_ && next_offset_ > *expected_ && !queue_.empty()) break;
    uint64_t len = session_->max_read();
    // Requests end where the file should end, and one more asks past it at once: a file that
    // is as long as the server said then needs a single round trip to be read to its end.
    if (expected_ && next_offset_ < *expected_) len = std::min(len, *expected_ - next_offset_);
    if (limit_) {
      if (next_offset_ >= *limit_) break;
      len = std::min<uint64_t>(len, *limit_ - next_offset_);
    }
    std::string payload = handle_op(handle_, next_offset_);
    payload += PacketWriter().u32(static_cast<uint32_t>(len)).payload();
    auto id = session_->send(kRead, std::move(payload));
    if (!id) return as_io(id.error());
    queue_.push_back({next_offset_, static_cast<uint32_t>(len), *id});
    next_offset_ += len;
    in_flight_ += len;
  }
  return ok_status();
}

Result<size_t> SftpFileReader::read(char* buf, size_t cap) {
  while (leftover_pos_ >= leftover_.size()) {
    if (eof_ && queue_.empty()) return size_t{0};
    if (!eof_) QV_CHECK(fill());
    if (queue_.empty()) return size_t{0};  // the limit is reached
    Request front = queue_.front();
    queue_.pop_front();
    in_flight_ -= front.len;
    auto reply = session_->collect(front.id);
    if (!reply) return as_io(reply.error());
    if (reply->type == kData) {
      auto data = parse_string_body(reply->body);
      if (!data || data->size() > front.len) return AppError::io("Bad message from server");
      if (data->empty()) return AppError::io("Bad message from server");
      // The file is longer than the server said: read ahead at full width from here on.
      if (expected_ && front.offset + data->size() > *expected_) expected_.reset();
      if (data->size() < front.len) {
        // A short read is not the end: ask again for the rest before anything later.
        uint64_t off = front.offset + data->size();
        uint32_t rest = front.len - static_cast<uint32_t>(data->size());
        std::string payload = handle_op(handle_, off);
        payload += PacketWriter().u32(rest).payload();
        auto id = session_->send(kRead, std::move(payload));
        if (!id) return as_io(id.error());
        queue_.push_front({off, rest, *id});
        in_flight_ += rest;
      }
      leftover_ = std::move(*data);
      leftover_pos_ = 0;
      continue;
    }
    auto st = reply->type == kStatus ? parse_status(reply->body) : std::nullopt;
    if (st && st->code == kEof) {
      eof_ = true;
      drop_outstanding();
      continue;
    }
    return as_io(sftp_reply_error(*reply));
  }
  size_t n = std::min(cap, leftover_.size() - leftover_pos_);
  std::memcpy(buf, leftover_.data() + leftover_pos_, n);
  leftover_pos_ += n;
  return n;
}

Status SftpFileReader::close() {
  if (closed_) return ok_status();
  closed_ = true;
  drop_outstanding();
  auto st = session_->close_handle(handle_);
  if (!st) return as_io(st.error());
  return ok_status();
}

SftpFileWriter::SftpFileWriter(std::shared_ptr<SftpSession> session, std::string handle)
    : session_(std::move(session)),
      handle_(std::move(handle)),
      write_behind_(write_behind_for(session_->round_trip())) {}

SftpFileWriter::~SftpFileWriter() {
  if (closed_) return;
  for (auto& [id, len] : outstanding_) session_->abandon(id);
  // Release the handle without waiting for the answer.
  auto id = session_->send_close(handle_);
  if (id) session_->abandon(*id);
}

Status SftpFileWriter::collect_front() {
  auto [id, len] = outstanding_.front();
  outstanding_.pop_front();
  in_flight_ -= len;
  Status written = session_->collect_ok(id);
  if (!written && !failure_) failure_ = as_io(written.error());
  return ok_status();
}

Status SftpFileWriter::write(std::string_view bytes) {
  if (failure_) return *failure_;
  const size_t max = session_->max_write();
  while (!bytes.empty()) {
    size_t n = std::min(max, bytes.size());
    while (!outstanding_.empty() && in_flight_ + n > write_behind_) (void)collect_front();
    if (failure_) return *failure_;
    std::string payload = handle_op(handle_, offset_);
    payload += PacketWriter().str(bytes.substr(0, n)).payload();
    auto id = session_->send(kWrite, std::move(payload));
    if (!id) {
      failure_ = as_io(id.error());
      return *failure_;
    }
    outstanding_.emplace_back(*id, static_cast<uint32_t>(n));
    in_flight_ += n;
    offset_ += n;
    bytes.remove_prefix(n);
  }
  return ok_status();
}

Status SftpFileWriter::close() {
  if (closed_) return failure_ ? Status(*failure_) : ok_status();
  closed_ = true;
  // The server answers in order, so the close can follow the writes at once: the writes'
  // answers still come first, and a small file costs one round trip less.
  auto close_id = session_->send_close(handle_);
  while (!outstanding_.empty()) (void)collect_front();
  Status closed = close_id ? session_->collect_ok(*close_id) : Status(std::move(close_id).error());
  if (failure_) return *failure_;
  if (!closed) return as_io(closed.error());
  return ok_status();
}

}  // namespace qv
