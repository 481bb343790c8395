// The shell's built-in command groups: app, event and window.
#include "lib/version.hpp"
#include "shell/shell_commands.hpp"

namespace qv {
namespace {

using nlohmann::json;

// Reads a string or unsigned member; nullopt when absent or of another type.
std::optional<std::string> str_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<uint64_t> id_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // Negative numbers, fractions and numbers sent as text give nullopt: a parsed 7 is stored as
  // unsigned and passes, while -1, 7.5 and "7" do not.
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

void register_core_shell_commands(ShellCommands& s) {
  s.add("app|version", [](ShellContext&, const json&, Reply r) { r.resolve(app_version()); });

  s.add("event|listen", [](ShellContext& ctx, const json& args, Reply r) {
    auto event = str_arg(args, "event");
    auto handler = id_arg(args, "handler");
    if (!event || !handler) return r.reject("plugin:event|listen: expected `event` and `handler`");
    ctx.events->listen(*event, *handler);
    // Answers with the caller's own handler id, which is the value event|unlisten looks up under
    // `eventId`, so registration and removal name the same entry in the hub.
    r.resolve(*handler);
  });
  s.add("event|unlisten", [](ShellContext& ctx, const json& args, Reply r) {
    auto event = str_arg(args, "event");
    auto id = id_arg(args, "eventId");
    if (!event || !id) return r.reject("plugin:event|unlisten: expected `event` and `eventId`");
    ctx.events->unlisten(*event, *id);
    r.resolve(nullptr);
  });

  s.add("window|start_dragging", [](ShellContext& ctx, const json&, Reply r) {
    // The button stays 0 until the main window's press handler has recorded a primary press, so a
    // call before that is refused.
    if (!ctx.window || ctx.last_press.button == 0) return r.reject("No mouse button is pressed");
    // The command arrives as a script message with no GDK event of its own. The window manager
    // still needs the button, root position and timestamp of the press that began the drag, so
    // they come from the recorded one.
    gtk_window_begin_move_drag(ctx.window, static_cast<gint>(ctx.last_press.button),
                               ctx.last_press.x_root, ctx.last_press.y_root, ctx.last_press.time);
    r.resolve(nullptr);
  });
  s.add("window|internal_toggle_maximize", [](ShellContext& ctx, const json&, Reply r) {
    if (!ctx.window) return r.reject("No window");
    // Reads the state from GTK at call time instead of keeping a flag, since the user or the
    // window manager can change it without this command.
    if (gtk_window_is_maximized(ctx.window))
      gtk_window_unmaximize(ctx.window);
    else
      gtk_window_maximize(ctx.window);
    r.resolve(nullptr);
  });
}

}  // namespace qv
