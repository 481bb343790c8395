/*
 * Plays the page's side of the outbox: script text comes in through the sink, is split into single
 * calls, and is parsed back into data, exit and answer messages. messages_ keeps the arrival order
 * across all kinds, while outputs_ joins the bytes of each channel for searching. Deliveries run
 * when the recorder iterates its own main context, so the queries show the state as of the last
 * run and are best asked inside a wait_for condition.
 */
#include "page_recorder.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "lib/base64.hpp"

namespace qv::testing {
namespace {

constexpr uint64_t kExitHandler = 1;

}  // namespace

PageRecorder::PageRecorder()
    : ctx_(g_main_context_new()),
      outbox_(Outbox::create(ctx_)),
      events_(std::make_shared<EventHub>(outbox_)) {
  // The sink holds a bare pointer to this object, which is why the destructor clears it and the
  // class cannot be copied.
  outbox_->set_sink([this](std::string script) { receive(script); });
  events_->listen("term-exit", kExitHandler);
}

PageRecorder::~PageRecorder() {
  // Deliver what is still queued, so no pending delivery keeps the outbox alive.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  // The outbox is shared and may outlive the recorder; a later delivery must not reach a destroyed
  // object.
  outbox_->set_sink(nullptr);
  g_main_context_unref(ctx_);
}

Channel PageRecorder::new_channel() {
  return Channel(next_channel_++, outbox_);
}

void PageRecorder::run_for(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  // The default timeout of wait_for still applies, so a duration over 60 seconds is cut short
  // there.
  wait_for([&] { return std::chrono::steady_clock::now() > until; });
}

bool PageRecorder::wait_for(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Drains everything ready without blocking before the condition is looked at. Even a condition
    // that is true at once therefore sees all deliveries that were due.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    // Tested before the deadline, so a condition met by the last drain still counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The reference points into outputs_ and may dangle once a further channel delivers its first
// bytes; take it anew after running deliveries. A channel without output gives a shared empty
// string.
const std::string& PageRecorder::output(uint64_t channel) const {
  static const std::string none;
  for (const auto& [id, bytes] : outputs_)
    if (id == channel) return bytes;
  return none;
}

// Taken from messages_, because outputs_ no longer shows where one message ended.
std::vector<size_t> PageRecorder::chunk_sizes(uint64_t channel) const {
  std::vector<size_t> sizes;
  for (const auto& m : messages_)
    if (m.kind == PageMessage::Kind::Data && m.channel == channel) sizes.push_back(m.bytes.size());
  return sizes;
}

size_t PageRecorder::exits(const std::string& term_id) const {
  size_t n = 0;
  for (const auto& m : messages_)
    if (m.kind == PageMessage::Kind::TermExit && m.term_id == term_id) ++n;
  return n;
}

size_t PageRecorder::answers() const {
  size_t n = 0;
  for (const auto& m : messages_) n += m.kind == PageMessage::Kind::Answer;
  return n;
}

size_t PageRecorder::refusals() const {
  size_t n = 0;
  for (const auto& m : messages_) n += m.kind == PageMessage::Kind::Answer && !m.ok;
  return n;
}

std::optional<std::string> PageRecorder::value(uint64_t channel, const std::string& key,
                                               size_t from) const {
  const std::string& out = output(channel);
  // With "[size]=1 77\r\n" and key "size", the mark is 7 characters long, so the value spans 7 to
  // 11: "1 77". The echo of a typed printf holds "[%s]=" instead of the finished mark and is not
  // mistaken for the result.
  std::string mark = "[" + key + "]=";
  size_t at = out.find(mark, from);
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + mark.size();
  // The terminal turns each line feed into a carriage return and a line feed.
  size_t end = out.find("\r\n", start);
  // A line still arriving counts as absent, so a waiting caller never gets half a value.
  if (end == std::string::npos) return std::nullopt;
  return out.substr(start, end - start);
}

void PageRecorder::receive(const std::string& script) {
  // The outbox joins calls with ";\n"; neither base64 nor the JSON text of an id contains it.
  size_t pos = 0;
  while (pos < script.size()) {
    size_t end = script.find(";\n", pos);
    // The last call may come without a separator; pos then lands past the end and the loop stops.
    if (end == std::string::npos) end = script.size();
    if (end > pos) receive_one(std::string_view(script).substr(pos, end - pos));
    pos = end + 2;
  }
}

void PageRecorder::receive_one(std::string_view call) {
  auto args_of = [&](std::string_view prefix) {
    return call.substr(prefix.size(), call.size() - prefix.size() - 1);  // drop the ")"
  };
  if (call.starts_with("__QV__.b(")) {
    std::string_view args = args_of("__QV__.b(");
    size_t comma = args.find(',');
    uint64_t channel = std::stoull(std::string(args.substr(0, comma)));
    // Strips the quotes: in 7,"QUJD" the comma is at 1 and the size is 8, so 4 characters from
    // position 3 give QUJD.
    std::string_view text = args.substr(comma + 2, args.size() - comma - 3);
    auto bytes = base64_decode(text);
    if (!bytes) throw std::runtime_error("bad base64 on channel " + std::to_string(channel));
    std::string data(bytes->begin(), bytes->end());
    messages_.push_back({PageMessage::Kind::Data, channel, data, {}});
    for (auto& [id, out] : outputs_)
      if (id == channel) {
        out += data;
        return;
      }
    outputs_.emplace_back(channel, std::move(data));
  } else if (call.starts_with("__QV__.e(")) {
    std::string_view args = args_of("__QV__.e(");
    // Cuts at the first comma only, since the JSON after it may contain more. Events other than
    // term-exit are dropped.
    auto event = nlohmann::json::parse(args.substr(args.find(',') + 1));
    if (event.at("event") == "term-exit")
      messages_.push_back(
          {PageMessage::Kind::TermExit, 0, {}, event.at("payload").get<std::string>()});
  } else if (call.starts_with("__QV__.s(")) {
    std::string_view args = args_of("__QV__.s(");
    size_t comma = args.find(',');
    PageMessage answer{PageMessage::Kind::Answer, 0, {}, {}};
    answer.call_id = std::stoull(std::string(args.substr(0, comma)));
    // In "5,1,null" the two characters after the first comma are "1,". Including the comma makes
    // the flag exactly 1, not merely a number starting with it.
    answer.ok = args.substr(comma + 1, 2) == "1,";
    messages_.push_back(std::move(answer));
  } else {
    // An unknown call throws, so a new kind of page call cannot go unnoticed.
    throw std::runtime_error("unexpected page call: " + std::string(call.substr(0, 40)));
  }
}

}  // namespace qv::testing
