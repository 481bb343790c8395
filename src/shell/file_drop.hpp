#pragma once
// Files dragged from the desktop onto the window. The page hears one application event,
// "file-drop", with {type: "enter" | "over" | "leave" | "drop", paths}; a drop carries the local
// paths of the dropped files (null for the other types). The web view itself never sees such a
// drag, so a drop can never navigate it.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "shell/event_hub.hpp"

namespace qv {

inline constexpr std::string_view kFileDropEvent = "file-drop";

// The local paths of a text/uri-list: file URIs on this machine (no host, or "localhost"), their
// percent escapes decoded; comments, other schemes and other hosts are left out.
std::vector<std::string> uri_list_paths(std::string_view uri_list);

Json file_drop_payload(std::string_view type, const std::vector<std::string>* paths = nullptr);

// Takes over the view's drags of files from elsewhere. The hub must outlive the view.
void attach_file_drop(WebKitWebView* view, std::shared_ptr<EventHub> events);

}  // namespace qv
