#pragma once
// A per-call channel the page created: the core sends it bytes (onData) or JSON records
// (onProgress). Messages of one channel arrive in the order sent.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include "lib/json.hpp"

#include "shell/outbox.hpp"

namespace qv {

class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<Outbox> outbox) : id_(id), outbox_(std::move(outbox)) {}
  uint64_t id() const { return id_; }
  void send_bytes(std::span<const uint8_t> bytes) const;
  void send_bytes(std::string_view bytes) const {
    send_bytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  void send_json(const Json& value) const;

 private:
  uint64_t id_;
  std::shared_ptr<Outbox> outbox_;
};

}  // namespace qv
