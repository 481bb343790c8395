#pragma once
#include <string>
#include <string_view>

namespace qv {

// The script injected into our page at document start. It holds the per-launch key and is the
// page's only way to reach the core: window.__QV__ (invoke, channels, event handlers) and the
// drag regions of the window.
std::string bridge_script(std::string_view command_key);

}  // namespace qv
