// process|restart: start a fresh copy of the program, then end this one. The new process gets
// no descriptor of ours (GLib closes everything but the standard streams).
#include <unistd.h>

#include <climits>

#include "lib/glib_ptr.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

void register_process_extension(ShellCommands& s) {
  s.add("process|restart", [](ShellContext& ctx, const nlohmann::json&, Reply r) {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return r.reject("Cannot restart: the program's path is unknown");
    exe[n] = '\0';
    char* argv[] = {exe, nullptr};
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
