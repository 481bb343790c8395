#include "shell/bridge.hpp"

#include "shell/page_calls.hpp"

namespace qv {

using nlohmann::json;

namespace {

// Copying, printing and comparing a JSON value recurse once per level of nesting, so a deeply
// nested message would overflow the stack long after parsing it succeeded. Counted on the raw
// text, before the parser builds anything.
bool nested_too_deeply(std::string_view text) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxBridgeNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

void Bridge::acknowledge(const json& msg) {
  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string() || key->get_ref<const std::string&>() != key_)
    return complain("acknowledgement refused: the command key is not this launch's");
  const json& acks = msg["ack"];
  if (!acks.is_array()) return complain("acknowledgement is not a list");
  for (const json& a : acks) {
    // [channel id, bytes consumed]
    if (!a.is_array() || a.size() != 2 || !a[0].is_number_unsigned() || !a[1].is_number_unsigned())
      return complain("acknowledgement entry is not [channel, bytes]");
    outbox_->acknowledge(a[0].get<uint64_t>(), a[1].get<uint64_t>());
  }
}

void Bridge::complain(const std::string& why) {
  // A message without a usable call id cannot be answered; say why on the page's console.
  outbox_->push("console.error(" + to_json_text("Quorvane bridge: " + why) + ")");
}

void Bridge::on_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessage) return complain("message too large");
  if (nested_too_deeply(text)) return complain("message is nested too deeply");
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return complain("message is not a JSON object");
  auto call_id = msg.find("callId");
  if (call_id == msg.end() && msg.contains("ack")) return acknowledge(msg);
  if (call_id == msg.end() || !call_id->is_number_unsigned())
    return complain("message has no call id");
  Reply reply(outbox_, call_id->get<uint64_t>());

  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string() || key->get_ref<const std::string&>() != key_)
    return reply.reject("Refused: the command key is not this launch's");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return reply.reject("Refused: no command name");
  std::string name = cmd->get<std::string>();
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return reply.reject("Command " + name + ": arguments must be an object");
    args = std::move(*a);
  }

  static constexpr std::string_view kPlugin = "plugin:";
  if (name.starts_with(kPlugin)) {
    shell_->call(*ctx_, std::string_view(name).substr(kPlugin.size()), args, std::move(reply));
    return;
  }
  CommandMessage call{std::move(name), std::move(args), std::move(reply)};
  if (!dispatch_(call)) call.reply.reject("Command " + call.name + " not found");
}

}  // namespace qv
