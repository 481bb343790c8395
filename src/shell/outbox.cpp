#include "shell/outbox.hpp"

namespace qv {

std::shared_ptr<Outbox> Outbox::create(GMainContext* ctx) {
  return std::shared_ptr<Outbox>(new Outbox(ctx));
}

Outbox::Outbox(GMainContext* ctx)
    : ctx_(g_main_context_ref(ctx ? ctx : g_main_context_default())) {}

Outbox::~Outbox() {
  g_main_context_unref(ctx_);
}

void Outbox::set_sink(Sink sink) {
  {
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
    if (!queue_.empty()) schedule_locked();
  }
}

void Outbox::push(std::string script) {
  std::lock_guard lock(m_);
  queue_.push_back(std::move(script));
  if (sink_) schedule_locked();
}

void Outbox::schedule_locked() {
  if (scheduled_) return;
  scheduled_ = true;
  auto keep = std::make_unique<std::shared_ptr<Outbox>>(shared_from_this());
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, on_idle, keep.release(),
                        [](gpointer p) { delete static_cast<std::shared_ptr<Outbox>*>(p); });
  g_source_attach(src, ctx_);
  g_source_unref(src);
}

gboolean Outbox::on_idle(gpointer data) {
  auto& self = *static_cast<std::shared_ptr<Outbox>*>(data);
  self->flush();
  return G_SOURCE_REMOVE;
}

void Outbox::flush() {
  std::vector<std::string> batch;
  Sink sink;
  {
    std::lock_guard lock(m_);
    scheduled_ = false;
    if (!sink_ || queue_.empty()) return;
    batch.swap(queue_);
    sink = sink_;
  }
  size_t total = 0;
  for (auto& s : batch) total += s.size() + 2;
  std::string script;
  script.reserve(total);
  for (auto& s : batch) {
    script += s;
    script += ";\n";
  }
  sink(std::move(script));
}

}  // namespace qv
