/*
 * Settles a page call through the outbox, using the outbox pointer itself as the mark of an
 * unanswered call. Sending clears it, so later answers do nothing, and moving a Reply empties the
 * source, whose destructor then stays silent.
 */
#include "shell/reply.hpp"

#include "shell/page_calls.hpp"

namespace qv {

namespace {
constexpr const char* kNoAnswer = "The command ended without an answer";
}

Reply::~Reply() {
  if (outbox_) reject(kNoAnswer);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (outbox_) reject(kNoAnswer);
    outbox_ = std::move(other.outbox_);
    call_id_ = other.call_id_;
    after_ = std::move(other.after_);
  }
  return *this;
}

void Reply::send(std::string script) {
  // Needs a non-null outbox_, which resolve() and reject() check first.
  outbox_->push_after(after_, std::move(script));
  outbox_.reset();
}

void Reply::resolve(const Json& value) {
  if (!outbox_) return;
  send(settle_script(call_id_, true, value));
}

void Reply::reject(const std::string& text) {
  if (!outbox_) return;
  send(settle_script(call_id_, false, Json(text)));
}

void Reply::finish(const Result<Json>& result) {
  if (result)
    resolve(*result);
  else
    reject(result.error().display());
}

}  // namespace qv
