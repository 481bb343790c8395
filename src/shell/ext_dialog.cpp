// Native open-file and choose-folder dialogs. The call answers when the user closes the dialog:
// a path, a list of paths (multiple) or null (cancelled).
#include <memory>
#include <optional>

#include "lib/glib_ptr.hpp"
#include "shell/shell_commands.hpp"

namespace qv {
namespace {

using nlohmann::json;

// What has to outlive the command handler, which returns while the dialog is still open. GTK does
// not own a native chooser, so the reference held here is what keeps it alive until the response.
struct PendingDialog {
  GObjectPtr<GtkFileChooserNative> dialog;
  Reply reply;
  bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership released when the signal was connected, so the dialog reference and
  // the reply are freed on both return paths. A second response must not reach this handler with
  // the same pointer.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->reply.resolve(nullptr);
    return;
  }
  // The caller owns the list and its strings: the loop copies a name into JSON before freeing it,
  // and the list cells go afterwards.
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  json paths = json::array();
  for (GSList* l = files; l; l = l->next) {
    paths.push_back(static_cast<const char*>(l->data));
    g_free(l->data);
  }
  g_slist_free(files);
  // The shape follows the request, not the number of files: picking just /a answers ["/a"] with
  // `multiple` and "/a" without it.
  if (pending->multiple)
    pending->reply.resolve(paths);
  else
    pending->reply.resolve(paths.empty() ? json(nullptr) : paths[0]);
}

// Only a JSON true counts; an absent key, 1 or "true" reads as false. The argument must be an
// object, which the caller ensures.
bool flag(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

#ifdef QV_TEST_BUILD
// The optional tells "no answer set" from an answer of JSON null, which stands for a cancelled
// dialog.
std::optional<json>& test_answer() {
  static std::optional<json> answer;
  return answer;
}
#endif

}  // namespace

#ifdef QV_TEST_BUILD
void set_test_dialog_answer(json answer) {
  test_answer() = std::move(answer);
}
#endif

void register_dialog_extension(ShellCommands& s) {
  s.add("dialog|open", [](ShellContext& ctx, const json& args, Reply r) {
#ifdef QV_TEST_BUILD
    // An answer serves one call: it is moved out and cleared before the reply, and the next call
    // opens a real dialog unless another has been set.
    if (test_answer()) {
      json answer = std::move(*test_answer());
      test_answer().reset();
      r.resolve(std::move(answer));
      return;
    }
#endif
    // Missing or malformed options become an empty object, so the lookups below fall back to their
    // defaults: one existing file, with the stock title.
    json options = json::object();
    if (args.is_object() && args.contains("options") && args["options"].is_object())
      options = args["options"];
    bool directory = flag(options, "directory");
    bool multiple = flag(options, "multiple");
    std::string title = text(options, "title");
    if (title.empty()) title = directory ? "Choose folder" : "Open file";

    GtkFileChooserNative* raw = gtk_file_chooser_native_new(
        title.c_str(), ctx.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(raw);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(raw), TRUE);
    std::string start = text(options, "defaultPath");
    if (!start.empty()) {
      // An existing directory is opened as the starting folder; any other path is treated as a
      // file to preselect within its parent folder.
      if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
      else
        gtk_file_chooser_set_filename(chooser, start.c_str());
    }
    if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
      for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text(f, "name").c_str());
        if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
          for (const auto& e : *ex) {
            if (!e.is_string()) continue;
            // Extensions come without a dot, so "png" becomes "*.png"; "*" stays as it is, because
            // "*.*" would miss names without a dot.
            std::string pattern = e.get<std::string>() == "*" ? "*" : "*." + e.get<std::string>();
            gtk_file_filter_add_pattern(filter, pattern.c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    // From here the reply belongs to the pending state, and on_response is what answers the call.
    // The state is handed over before the dialog is shown, so a response always finds it.
    auto pending = std::make_unique<PendingDialog>(
        PendingDialog{GObjectPtr<GtkFileChooserNative>(raw), std::move(r), multiple});
    g_signal_connect(raw, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw));
  });
}

}  // namespace qv
