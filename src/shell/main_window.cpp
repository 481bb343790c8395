#include "shell/main_window.hpp"

#include <cstdio>
#include <functional>
#include <memory>

#include "lib/glib_ptr.hpp"
#include "shell/bridge_script.hpp"
#include "shell/file_drop.hpp"

namespace qv {
namespace {

bool is_app_uri(const char* uri) {
  return uri && (g_str_has_prefix(uri, "quorvane://localhost/") ||
                 g_strcmp0(uri, "quorvane://localhost") == 0);
}

GdkPixbuf* icon_pixbuf(const std::vector<uint8_t>& rgba) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                            kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  return pb;
}

// For bench/startup.sh, in every build: the wall-clock time at which the page's first message
// arrived, as a GLib debug message, which GLib prints only when G_MESSAGES_DEBUG names "quorvane".
void mark_first_message() {
  static bool marked = false;
  if (marked) return;
  marked = true;
  g_log("quorvane", G_LOG_LEVEL_DEBUG, "first-page-message %" G_GINT64_FORMAT, g_get_real_time());
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  GError* error = nullptr;
  // A script that threw has run all the same; the bridge's entry points log their own errors.
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  (*done)();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
}

}  // namespace

MainWindow::MainWindow(const AppContext& ctx, const std::string& key, Bridge& bridge,
                       ShellContext& shell, std::shared_ptr<Outbox> outbox,
                       MainWindowOptions options)
    : scheme_(ctx.assets), bridge_(&bridge), shell_(&shell), outbox_(std::move(outbox)) {
  context_.reset(webkit_web_context_new());
  // The page shows text that servers send: a renderer bug must not reach the user's files and
  // keys. WebKitGTK 4.1 leaves its sandbox off unless asked, and only before the first view.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  scheme_.register_with(context_.get());
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::qv", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, "qv");
  const gchar* allow[] = {"quorvane://localhost/*", nullptr};
  std::string script = bridge_script(key);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", ucm, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // No new windows and no context menu of the web view's own.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(on_view_destroy), this);
  if (shell_->events) attach_file_drop(view_, shell_->events);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     view_);
    // The driver ends its session by closing the browsing context.
    g_signal_connect_swapped(
        view_, "close",
        G_CALLBACK(+[](GtkWidget* w) { gtk_widget_destroy(gtk_widget_get_toplevel(w)); }), view_);
  }

  const WindowConfig& wc = ctx.config.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), wc.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), wc.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GObjectPtr<GdkPixbuf> icon(icon_pixbuf(ctx.icon_rgba));
  gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  shell_->window = GTK_WINDOW(window_);

  // The outbox hands on its next script only when the page has run one: a flood then waits in
  // the core, where flow control holds it, instead of in WebKit's queues, and the page gets its
  // turns for input between scripts.
  outbox_->set_async_sink([view = view_](std::string js, std::function<void()> done) {
    auto pending = std::make_unique<std::function<void()>>(std::move(done));
    webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, on_script_done, pending.release());
  });

  std::string url = std::string(kAppOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

MainWindow::~MainWindow() {
  // The view's handlers point at this object: the window goes first (on_view_destroy runs).
  if (window_) gtk_widget_destroy(window_);
  outbox_->set_sink(nullptr);
  shell_->window = nullptr;
}

void MainWindow::on_view_destroy(GtkWidget* view, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Scripts may still be queued (closing the window while a terminal streams): once the view is
  // gone they stay undelivered, and nothing may reach the window or this object through it.
  self->outbox_->set_sink(nullptr);
  self->shell_->window = nullptr;
  g_signal_handlers_disconnect_by_data(view, self);
  g_signal_handlers_disconnect_by_data(self->context_.get(), view);
  if (WebKitUserContentManager* ucm =
          webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)))
    g_signal_handlers_disconnect_by_data(ucm, self);
  self->view_ = nullptr;
  self->window_ = nullptr;
}

void MainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only our own page may talk to the core; the key check in the bridge comes on top.
  if (!is_app_uri(webkit_web_view_get_uri(self->view_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  mark_first_message();
  self->bridge_->on_message(text.get());
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_app_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean MainWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                           gpointer) {
  // Terminals paste from the clipboard; our own page may read it, nothing else is granted.
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && is_app_uri(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY) {
    self->shell_->last_press = {ev->button, static_cast<gint>(ev->x_root),
                                static_cast<gint>(ev->y_root), ev->time};
  }
  return FALSE;
}

}  // namespace qv
