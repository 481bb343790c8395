#pragma once
// The answer to one page call. Move-only; answers exactly once: a Reply dropped without an
// answer rejects the call, so the page's promise always settles.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "lib/json.hpp"

#include "lib/app_error.hpp"
#include "shell/outbox.hpp"

namespace qv {

class Reply {
 public:
  Reply(std::shared_ptr<Outbox> outbox, uint64_t call_id)
      : outbox_(std::move(outbox)), call_id_(call_id) {}
  Reply(Reply&&) noexcept = default;
  // An unanswered reply that is overwritten settles first, like one that is dropped.
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // The answer will follow every message queued on these channels before it (a stream's last
  // chunk comes before the command's answer).
  void order_after(std::vector<uint64_t> channels) { after_ = std::move(channels); }

  void resolve(const Json& value);
  void reject(const std::string& text);
  void finish(const Result<Json>& result);
  bool answered() const { return !outbox_; }

 private:
  std::shared_ptr<Outbox> outbox_;
  uint64_t call_id_ = 0;
  std::vector<uint64_t> after_;

  void send(std::string script);
};

}  // namespace qv
