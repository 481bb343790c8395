// Opens a page in a bare WebKitGTK view (no app around it) and prints the one JSON report the
// page posts through the "bench" message handler.
//   xterm_page_bench FILE.html [QUERY]   (needs a display)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.html [QUERY]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  char* path = realpath(argv[1], nullptr);
  if (!path) {
    std::fprintf(stderr, "no such page: %s\n", argv[1]);
    return 2;
  }
  std::string uri = std::string("file://") + path + (argc > 2 ? std::string("?") + argv[2] : "");
  free(path);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The app's default window size.
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_main();
  return 0;
}
