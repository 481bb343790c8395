// process|restart: start a fresh copy of the program, then end this one. The copy is started
// from the file as resolved at launch: once an update has been renamed over it, /proc/self/exe
// names the replaced file ("… (deleted)"), not the new one. The new process gets no descriptor
// of ours: without G_SPAWN_LEAVE_DESCRIPTORS_OPEN GLib closes everything but 0–2 in the child.
#include "lib/glib_ptr.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

void register_process_extension(ShellCommands& s, std::filesystem::path executable) {
  s.add("process|restart", [exe = executable.string()](ShellContext& ctx, const nlohmann::json&,
                                                       Reply r) {
    if (exe.empty()) return r.reject("Cannot restart: the program's path is unknown");
    std::string path = exe;
    char* argv[] = {path.data(), nullptr};
    GError* raw = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
      GErrorPtr err(raw);
      return r.reject(std::string("Cannot restart: ") + (err ? err->message : ""));
    }
    r.resolve(nullptr);
    if (ctx.quit) ctx.quit();
  });
}

}  // namespace qv
