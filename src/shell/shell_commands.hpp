#pragma once
// The window shell's own commands ("plugin:GROUP|CMD"), each provided by an extension. They run
// on the main thread and may answer later (a file chooser answers when the user closes it).
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/event_hub.hpp"
#include "shell/reply.hpp"

namespace qv {

// What shell commands may touch. The window is null until it exists (and in core tests).
struct ShellContext {
  GtkWindow* window = nullptr;
  std::shared_ptr<EventHub> events;
  // The last primary-button press on the page, for window dragging.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press;
  // Ends the event loop; process|restart uses it after starting the new process.
  std::function<void()> quit;
  // For per-call channels of shell commands (the updater's download events).
  std::shared_ptr<Outbox> outbox;
};

class ShellCommands {
 public:
  using Handler = std::function<void(ShellContext&, const nlohmann::json& args, Reply reply)>;

  // "group|command" → handler. Extensions call this when they are registered.
  void add(std::string name, Handler h);
  // `name` is the part after "plugin:". Refuses what the permission list leaves out, naming the
  // command; answers a clear error for permitted commands that this shell does not provide.
  void call(ShellContext& ctx, std::string_view name, const nlohmann::json& args,
            Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

struct UpdaterConfig;

// The extensions, registered in this order by the run routine. `executable` is the program's
// file as resolved at launch: the updater replaces it and process|restart starts it.
void register_updater_extension(ShellCommands& s, const UpdaterConfig& config,
                                std::filesystem::path executable);
void register_opener_extension(ShellCommands& s);
void register_dialog_extension(ShellCommands& s);
void register_process_extension(ShellCommands& s, std::filesystem::path executable);
// The shell's built-in groups: app, event, window.
void register_core_shell_commands(ShellCommands& s);

#ifdef QV_TEST_BUILD
// Test builds: the next dialog|open answers `answer` at once instead of showing a dialog, so
// end-to-end tests can pick files without a native window.
void set_test_dialog_answer(nlohmann::json answer);
#endif

// The schemes the opener hands to the desktop: http, https, mailto, tel.
bool opener_url_allowed(std::string_view url);

}  // namespace qv
