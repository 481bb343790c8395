// Opens links in the desktop's browser or mail and phone handlers. Only a fixed set of schemes
// leaves the app, and the URL goes to GIO as one argument, never through a shell.
#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "lib/glib_ptr.hpp"
#include "shell/shell_commands.hpp"

namespace qv {

bool opener_url_allowed(std::string_view url) {
  static constexpr std::string_view prefixes[] = {"http://", "https://", "mailto:", "tel:"};
  for (auto p : prefixes) {
    if (url.size() <= p.size()) continue;
    bool same = std::equal(p.begin(), p.end(), url.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return true;
  }
  return false;
}

void register_opener_extension(ShellCommands& s) {
  s.add("opener|open_url", [](ShellContext&, const nlohmann::json& args, Reply r) {
    auto it = args.is_object() ? args.find("url") : args.end();
    if (it == args.end() || !it->is_string())
      return r.reject("plugin:opener|open_url: expected `url`");
    auto url = it->get<std::string>();
    if (!opener_url_allowed(url) || url.find_first_of("\r\n") != std::string::npos)
      return r.reject("Not allowed to open url " + url);
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
      GErrorPtr err(raw);
      return r.reject(std::string("Failed to open ") + url + ": " + (err ? err->message : ""));
    }
    r.resolve(nullptr);
  });
}

}  // namespace qv
