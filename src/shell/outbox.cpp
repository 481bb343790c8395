/*
 * Queues messages under one mutex and hands them to a sink in batches, from an idle source on the
 * main context. Each run takes a batch, writes its script outside the lock and calls the sink,
 * whose done callback lowers the in-flight count and schedules the next run. Sequence numbers tie
 * control messages to lanes: a barrier marks the last item that must go first, and later items of
 * that lane stay until the control message is taken. Flow gates have a mutex of their own.
 */
#include "shell/outbox.hpp"

#include <algorithm>

#include "shell/page_calls.hpp"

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
  std::lock_guard lock(m_);
  // An empty Sink has to become an empty AsyncSink: wrapped in the lambda below it would pass for
  // a usable sink and throw when called.
  if (!sink) return set_sink_locked(nullptr);
  set_sink_locked([sink = std::move(sink)](std::string script, std::function<void()> done) {
    sink(std::move(script));
    done();
  });
}

void Outbox::set_async_sink(AsyncSink sink) {
  std::lock_guard lock(m_);
  set_sink_locked(std::move(sink));
}

void Outbox::set_sink_locked(AsyncSink sink) {
  sink_ = std::move(sink);
  // Callbacks still due from the old sink carry the old number, so delivered() ignores them and
  // the count can restart at zero.
  ++generation_;
  in_flight_ = 0;
  if (has_work_locked()) schedule_locked();
}

void Outbox::push(std::string script) {
  std::lock_guard lock(m_);
  queued_bytes_ += script.size();
  control_.push_back(Control{std::move(script), {}});
  schedule_locked();
}

void Outbox::push_to(uint64_t lane, std::string script) {
  std::lock_guard lock(m_);
  queued_bytes_ += script.size();
  Lane& l = lanes_[lane];
  // A lane stands in turns_ once, and only while it has items; adding it on every push would give
  // it extra turns.
  if (l.items.empty()) turns_.push_back(lane);
  l.items.push_back(Item{next_seq_++, std::move(script)});
  schedule_locked();
}

void Outbox::push_bytes(uint64_t lane, std::span<const uint8_t> bytes) {
  std::lock_guard lock(m_);
  queued_bytes_ += bytes.size();
  Lane& l = lanes_[lane];
  // Not into a message that a control message waits for: that one must not wait for more.
  if (!l.items.empty() && l.items.back().bytes &&
      l.items.back().script.size() + bytes.size() <= kJoinBytes &&
      !l.barriers.contains(l.items.back().seq)) {
    l.items.back().script.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The item joined was already waiting, so its delivery is scheduled or will be once a sink or
    // a free slot turns up.
    return;
  }
  if (l.items.empty()) turns_.push_back(lane);
  l.items.push_back(Item{next_seq_++, std::string(bytes.begin(), bytes.end()), true});
  schedule_locked();
}

void Outbox::push_after(std::span<const uint64_t> lanes, std::string script) {
  std::lock_guard lock(m_);
  Control c{std::move(script), {}};
  for (uint64_t id : lanes) {
    auto it = lanes_.find(id);
    if (it == lanes_.end() || it->second.items.empty()) continue;
    uint64_t last = it->second.items.back().seq;
    it->second.barriers.insert(last);
    c.after.emplace_back(id, last);
  }
  queued_bytes_ += c.script.size();
  control_.push_back(std::move(c));
  schedule_locked();
}

bool Outbox::has_work_locked() const {
  return !control_.empty() || !turns_.empty();
}

void Outbox::schedule_locked() {
  // Whatever stops this is followed by another try: deliver_one() after on_idle() clears the flag,
  // set_sink_locked() for a new sink, delivered() for a free slot.
  if (scheduled_ || !sink_ || in_flight_ >= kMaxInFlight) return;
  scheduled_ = true;
  // The source owns a heap-held shared_ptr, so the outbox outlives the pending callback; the
  // destroy notify frees it even if the source never runs.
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
  {
    std::lock_guard lock(self->m_);
    self->scheduled_ = false;
  }
  self->deliver_one();
  return G_SOURCE_REMOVE;
}

bool Outbox::control_ready_locked(const Control& c) const {
  for (const auto& [lane, seq] : c.after) {
    auto it = lanes_.find(lane);
    // Numbers rise within a lane, so the front item alone tells whether anything up to seq is
    // still waiting.
    if (it != lanes_.end() && !it->second.items.empty() && it->second.items.front().seq <= seq)
      return false;
  }
  return true;
}

void Outbox::release_barriers_locked(const Control& c) {
  for (const auto& [lane, seq] : c.after) {
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) continue;
    auto b = it->second.barriers.find(seq);
    // Erases by iterator to drop one entry: other control messages may wait for the same number,
    // and erasing by value would release them too.
    if (b != it->second.barriers.end()) it->second.barriers.erase(b);
    if (it->second.items.empty() && it->second.barriers.empty()) lanes_.erase(it);
  }
}

std::vector<std::pair<uint64_t, Outbox::Item>> Outbox::take_batch_locked() {
  std::vector<std::pair<uint64_t, Item>> out;
  size_t size = 0;
  // A byte message grows by a third as base64.
  auto cost = [](const Item& item) {
    // A full joined message of 49152 bytes costs 65536 + 32 = 65568, just over kLaneTurnBytes, so
    // it uses up its lane's turn.
    return item.bytes ? item.script.size() / 3 * 4 + 32 : item.script.size();
  };
  auto append = [&](uint64_t lane, Item&& item) {
    queued_bytes_ -= item.script.size();
    size += cost(item);
    out.emplace_back(lane, std::move(item));
  };
  for (bool progress = true; progress && size < kBatchBytes;) {
    progress = false;
    // Control first, in order, except what still waits for a lane.
    for (auto it = control_.begin(); it != control_.end();) {
      if (!control_ready_locked(*it)) {
        ++it;
        continue;
      }
      append(0, Item{0, std::move(it->script)});
      release_barriers_locked(*it);
      it = control_.erase(it);
      progress = true;
    }
    // Then one turn of each lane that has something it may send.
    for (size_t turns = turns_.size(); turns > 0 && size < kBatchBytes; --turns) {
      uint64_t id = turns_.front();
      turns_.pop_front();
      Lane& lane = lanes_[id];
      size_t given = 0;
      // Limits are tested before an item is taken, so the last one may overshoot and a message
      // larger than a limit still goes out whole.
      while (!lane.items.empty() && given < kLaneTurnBytes && size < kBatchBytes) {
        // With items 5, 6 and 7 and a barrier at 6, items 5 and 6 go and 7 stays; the next round
        // takes the control message, then 7.
        if (!lane.barriers.empty() && lane.items.front().seq > *lane.barriers.begin()) break;
        given += cost(lane.items.front());
        append(id, std::move(lane.items.front()));
        lane.items.pop_front();
        progress = true;
      }
      // A drained lane that still has barriers is kept: forgetting them would let new items pass a
      // control message that also waits for another lane.
      if (!lane.items.empty())
        turns_.push_back(id);
      else if (lane.barriers.empty())
        lanes_.erase(id);
    }
  }
  return out;
}

bool Outbox::deliver_one() {
  AsyncSink sink;
  std::vector<std::pair<uint64_t, Item>> batch;
  uint64_t generation;
  {
    std::lock_guard lock(m_);
    if (!sink_ || in_flight_ >= kMaxInFlight) return false;
    batch = take_batch_locked();
    if (batch.empty()) return false;
    ++in_flight_;
    sink = sink_;
    generation = generation_;
    // More may go while this one is on its way.
    if (has_work_locked()) schedule_locked();
  }
  std::string script;
  for (auto& [lane, item] : batch) {
    if (item.bytes)
      script += channel_bytes_script(
          lane, {reinterpret_cast<const uint8_t*>(item.script.data()), item.script.size()});
    else
      script += item.script;
    script += ";\n";
  }
  std::weak_ptr<Outbox> weak = weak_from_this();
  // Called without the lock, because a synchronous sink reaches delivered() before it returns, and
  // that locks m_ again.
  sink(std::move(script), [weak, generation] {
    if (auto self = weak.lock()) self->delivered(generation);
  });
  return true;
}

void Outbox::delivered(uint64_t generation) {
  std::lock_guard lock(m_);
  if (generation != generation_) return;
  if (in_flight_ > 0) --in_flight_;
  if (has_work_locked()) schedule_locked();
}

void Outbox::flush() {
  while (deliver_one()) {
  }
}

size_t Outbox::queued_bytes() const {
  std::lock_guard lock(m_);
  return queued_bytes_;
}

std::shared_ptr<FlowGate> Outbox::pace(uint64_t channel, FlowMarks marks) {
  auto gate = std::make_shared<FlowGate>(marks);
  std::lock_guard lock(flows_m_);
  std::erase_if(flows_, [](const auto& entry) { return entry.second.expired(); });
  flows_[channel] = gate;
  return gate;
}

void Outbox::acknowledge(uint64_t channel, size_t bytes) {
  std::shared_ptr<FlowGate> gate;
  {
    std::lock_guard lock(flows_m_);
    auto it = flows_.find(channel);
    if (it == flows_.end()) return;
    gate = it->second.lock();
  }
  // The gate is called after flows_m_ is released, so its work never holds up pace() or other
  // channels.
  if (gate) gate->acknowledged(bytes);
}

}  // namespace qv
