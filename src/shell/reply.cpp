#include "shell/reply.hpp"

#include "shell/page_calls.hpp"

namespace qv {

Reply::~Reply() {
  if (outbox_) reject("The command ended without an answer");
}

void Reply::resolve(const Json& value) {
  if (!outbox_) return;
  outbox_->push(settle_script(call_id_, true, value));
  outbox_.reset();
}

void Reply::reject(const std::string& text) {
  if (!outbox_) return;
  outbox_->push(settle_script(call_id_, false, Json(text)));
  outbox_.reset();
}

void Reply::finish(const Result<Json>& result) {
  if (result)
    resolve(*result);
  else
    reject(result.error().display());
}

}  // namespace qv
