#pragma once
// The one ordered path from the core back to the page. Answers, channel messages and events are
// queued here from any thread and delivered on the main loop, all that is queued in one script
// per loop turn, so that nothing overtakes what was queued before it.
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  using Sink = std::function<void(std::string script)>;

  // Deliveries run on `ctx` (the default main context when null).
  static std::shared_ptr<Outbox> create(GMainContext* ctx = nullptr);
  ~Outbox();

  // Main thread. Until a sink is set, scripts wait in the queue.
  void set_sink(Sink sink);
  // Any thread.
  void push(std::string script);
  // Main thread: hands everything queued to the sink now.
  void flush();

 private:
  explicit Outbox(GMainContext* ctx);
  void schedule_locked();
  static gboolean on_idle(gpointer data);

  GMainContext* ctx_;
  std::mutex m_;
  std::vector<std::string> queue_;
  bool scheduled_ = false;
  Sink sink_;
};

}  // namespace qv
