// Commands that exist only in test builds, for end-to-end tests of the bridge itself.
#include <chrono>
#include <thread>

#include "commands/register.hpp"
#include "shell/file_drop.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

void register_test_commands(CommandTable& table) {
  // Streams `count` chunks on onData, then answers with the count: the page must see every chunk
  // before the answer.
  table.add("test_stream", RunOn::Task, [](const Inputs& in) -> Result<nlohmann::json> {
    QV_TRY(uint32_t count, in.u32("count"));
    QV_TRY(Channel ch, in.channel("onData"));
    for (uint32_t i = 0; i < count; ++i) ch.send_bytes("chunk " + std::to_string(i) + "\n");
    return nlohmann::json(count);
  });
  // Echoes its arguments, for decoding tests: a text, a u16 and an optional bool.
  table.add("test_echo", RunOn::Main, [](const Inputs& in) -> Result<nlohmann::json> {
    QV_TRY(std::string text, in.text("text"));
    QV_TRY(uint16_t port, in.u16("port"));
    QV_TRY(bool sudo, in.opt_bool("sudo"));
    return nlohmann::json{{"text", text}, {"port", port}, {"sudo", sudo}};
  });
  // Plays a drag from the desktop: the URIs go through the window's own translation and event.
  table.add("test_drop", RunOn::Main, [](const Inputs& in) -> Result<nlohmann::json> {
    QV_TRY(std::string type, in.text("type"));
    QV_TRY(std::vector<std::string> uris, in.text_list("uris"));
    std::string list;
    for (const auto& u : uris) list += u + "\r\n";
    std::vector<std::string> paths = uri_list_paths(list);
    in.events()->emit(kFileDropEvent, file_drop_payload(type, type == "drop" ? &paths : nullptr));
    return nlohmann::json(paths);
  });
#ifdef QV_TEST_BUILD
  // The next native open dialog answers this value (a path, a list or null) without showing.
  table.add("test_dialog_answer", RunOn::Main, [](const Inputs& in) -> Result<nlohmann::json> {
    QV_TRY(nlohmann::json answer, in.value("answer"));
    set_test_dialog_answer(std::move(answer));
    return nlohmann::json(nullptr);
  });
#endif
}

}  // namespace qv
