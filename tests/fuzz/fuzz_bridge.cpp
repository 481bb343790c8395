// Messages the page posts, straight into the bridge of a core without a window. Whatever
// arrives, the process survives, and each message is either complained about on the console or
// settled exactly once under its own call id, after any channel output of its call.
//
// The commands are stand-ins that read every kind of argument, on the main thread and on a
// worker, plus the shell's core and updater groups. The opener, dialog and process groups are
// left out: they would open a browser, wait for a person or start the program again.
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "fuzz_check.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"

namespace {

using nlohmann::json;
using qv::Inputs;
using qv::Json;
using qv::Result;
using qv::fuzz::check;
using qv::fuzz::fail;

constexpr const char* kKey = "0123456789abcdefghij";

template <typename T, typename Show>
void note(Json& out, const char* what, const Result<T>& r, Show show) {
  out[what] = r ? show(*r) : Json(r.error().display());
}

// Every argument reader on its own key, failures included in the answer.
Result<Json> read_every_argument(const Inputs& in) {
  auto same = [](const auto& v) { return Json(v); };
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  note(out, "text", in.text("text"), same);
  note(out, "note", in.opt_text("note"), opt);
  note(out, "port", in.u16("port"), same);
  note(out, "count", in.u32("count"), same);
  note(out, "size", in.u64("size"), same);
  note(out, "offset", in.opt_u64("offset"), opt);
  note(out, "flag", in.boolean("flag"), same);
  note(out, "sudo", in.opt_bool("sudo"), same);
  note(out, "paths", in.text_list("paths"), same);
  note(out, "value", in.value("value"),
       [](const json& v) { return Json(v.dump(-1, ' ', false, json::error_handler_t::replace)); });
  note(out, "store", in.store(), [](const auto&) { return Json(true); });
  note(out, "ssh", in.ssh(), [](const auto&) { return Json(true); });
  note(out, "local", in.local(), [](const auto&) { return Json(true); });
  auto ch = in.channel("onData");
  note(out, "onData", ch, [](const qv::Channel& c) { return Json(c.id()); });
  if (ch) {
    ch->send_bytes("chunk");
    ch->send_json(out);
  }
  return out;
}

// The first argument that cannot be read fails the call.
Result<Json> first_failure(const Inputs& in) {
  QV_TRY(std::string text, in.text("text"));
  QV_TRY(uint16_t port, in.u16("port"));
  QV_TRY(qv::Channel ch, in.channel("onData"));
  ch.send_bytes(text);
  return Json(port);
}

struct Shared {
  qv::CommandTable table;
  qv::ShellCommands shell;
  qv::StateRegistry states;
  qv::TaskPool pool{2};

  Shared() {
    table.add("fz_main", qv::RunOn::Main, read_every_argument);
    table.add("fz_task", qv::RunOn::Task, read_every_argument);
    table.add("fz_first_failure", qv::RunOn::Task, first_failure);
    table.add("fz_throw", qv::RunOn::Task, [](const Inputs& in) -> Result<Json> {
      if (auto as_json = in.opt_bool("json"); as_json && *as_json)
        return Json(json(5).get<std::string>());  // a JSON type error
      throw std::runtime_error("thrown");
    });
    qv::register_core_shell_commands(shell);
    qv::register_updater_extension(shell, qv::UpdaterConfig{}, {});
  }
};

// The scripts delivered to the page, one per line (scripts are joined by ";\n" and never hold
// a raw line feed).
std::vector<std::string> script_lines(const std::vector<std::string>& batches) {
  std::vector<std::string> lines;
  for (const std::string& batch : batches) {
    size_t at = 0;
    while (at < batch.size()) {
      size_t nl = batch.find('\n', at);
      if (nl == std::string::npos) nl = batch.size();
      std::string line = batch.substr(at, nl - at);
      check(line.ends_with(";"), "a delivered script is not closed by ';'");
      line.pop_back();
      lines.push_back(std::move(line));
      at = nl + 1;
    }
  }
  return lines;
}

void check_settle(const std::string& line, std::string_view message) {
  // __QV__.s(ID,OK,VALUE)
  std::string_view rest = std::string_view(line).substr(std::string_view("__QV__.s(").size());
  size_t comma = rest.find(',');
  check(comma != std::string_view::npos && rest.size() > comma + 3 && rest.ends_with(")") &&
            (rest[comma + 1] == '0' || rest[comma + 1] == '1') && rest[comma + 2] == ',',
        "a settle script is malformed");
  std::string id(rest.substr(0, comma));
  std::string_view value = rest.substr(comma + 3, rest.size() - comma - 4);
  check(json::accept(value), "a settle script's value is not JSON");
  // The bridge parsed this message without complaint, so it is shallow enough to read here.
  json msg = json::parse(message, nullptr, false);
  check(msg.is_object() && msg.contains("callId") && msg["callId"].is_number_unsigned(),
        "a message without a call id was settled");
  check(id == std::to_string(msg["callId"].get<uint64_t>()),
        "a message was settled under another call id");
}

void check_complaint(const std::string& line, std::string_view message) {
  auto says = [&](std::string_view why) { return line.find(why) != std::string::npos; };
  if (says("message is nested too deeply") || says("message too large")) return;
  json msg = json::parse(message, nullptr, false);
  if (says("message is not a JSON object")) {
    check(msg.is_discarded() || !msg.is_object(), "a JSON object was called not one");
    return;
  }
  check(says("message has no call id"), "an unknown complaint");
  check(msg.is_object(), "a message that is not an object was read as one");
  auto id = msg.find("callId");
  check(id == msg.end() || !id->is_number_unsigned(), "a message with a call id went unanswered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shared shared;
  std::string_view message(reinterpret_cast<const char*>(data), size);

  GMainContext* ctx = g_main_context_new();
  std::vector<std::string> batches;
  {
    auto outbox = qv::Outbox::create(ctx);
    outbox->set_sink([&batches](std::string s) { batches.push_back(std::move(s)); });
    qv::ShellContext shell_ctx;
    shell_ctx.events = std::make_shared<qv::EventHub>(outbox);
    {
      qv::Bridge bridge(kKey, outbox,
                        qv::command_dispatch(qv::Dispatcher{
                            &shared.table, &shared.states, &shared.pool, outbox, shell_ctx.events}),
                        shared.shell, shell_ctx);
      bridge.on_message(message);
    }
    // Work is done when nothing but this function and the event hub holds the outbox: no call on
    // a worker, no reply, no delivery waiting on the loop.
    while (outbox.use_count() > 2) {
      g_main_context_iteration(ctx, FALSE);
      std::this_thread::yield();
    }
    outbox->flush();
    outbox->set_sink(nullptr);
  }
  g_main_context_unref(ctx);

  std::vector<std::string> lines = script_lines(batches);
  int settles = 0, complaints = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("__QV__.s(")) {
      ++settles;
      check_settle(line, message);
    } else if (line.starts_with("console.error(")) {
      ++complaints;
      check_complaint(line, message);
    } else if (line.starts_with("__QV__.b(") || line.starts_with("__QV__.j(")) {
      check(settles == 0, "channel output came after the answer");
    } else {
      fail("an unexpected script: " + line.substr(0, 80));
    }
  }
  check(settles + complaints == 1, "a message was answered other than once");
  return 0;
}
