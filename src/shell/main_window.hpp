#pragma once
// The window "main" with its web view, locked to our own page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/glib_ptr.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"

namespace qv {

struct MainWindowOptions {
  // Test builds only: let WebKitWebDriver drive this window.
  bool automation = false;
};

class MainWindow {
 public:
  MainWindow(const AppContext& ctx, const std::string& key, Bridge& bridge, ShellContext& shell,
             std::shared_ptr<Outbox> outbox, MainWindowOptions options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  // Destroys the window if it is still open.
  ~MainWindow();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self);
  static void on_view_destroy(GtkWidget* view, gpointer self);

  AssetScheme scheme_;
  Bridge* bridge_;
  ShellContext* shell_;
  std::shared_ptr<Outbox> outbox_;
  GObjectPtr<WebKitWebContext> context_;
  // Owned by GTK's toplevel list; both are null once the view has been destroyed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace qv
