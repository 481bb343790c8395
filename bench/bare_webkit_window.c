/* The anchor of bench/startup.sh: a bare WebKitGTK window showing a one-line page that sends one
 * message to the native side, marked the way the app marks its page's first message. The
 * sandbox is on, as in the app, so that the difference is what the app itself adds.
 *   bare_webkit_window   (prints "first-page-message MICROSECONDS" on standard error) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_message(WebKitUserContentManager *ucm, WebKitJavascriptResult *result, gpointer data) {
  static gboolean marked = FALSE;
  (void)ucm, (void)result, (void)data;
  if (marked) return;
  marked = TRUE;
  fprintf(stderr, "first-page-message %" G_GINT64_FORMAT "\n", g_get_real_time());
  fflush(stderr);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::qv", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "qv");
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><p>bare</p>"
                            "<script>webkit.messageHandlers.qv.postMessage('ready')</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
