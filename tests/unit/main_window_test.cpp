// The window's lifetime against the ordered path back to the page: once the view is gone, nothing
// may reach it, whichever goes first, the window or the MainWindow object. Runs on a private
// Xvfb when no display is at hand.
#include "shell/main_window.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/app_config.hpp"
#include "commands/command_table.hpp"

namespace qv {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_getenv("DISPLAY")) start_xvfb();
    display_ok_ = gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (xvfb_pid_ > 0) {
      ::kill(xvfb_pid_, SIGTERM);
      ::waitpid(xvfb_pid_, nullptr, 0);
    }
  }

  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "no display and no Xvfb";
    // A GLib critical (a call on a destroyed view) fails the test.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    outbox_ = Outbox::create();
    events_ = std::make_shared<EventHub>(outbox_);
    shell_ctx_.events = events_;
    bridge_.emplace(kKey, outbox_,
                    command_dispatch(Dispatcher{&table_, &states_, &pool_, outbox_, events_}),
                    shell_, shell_ctx_);
  }

  std::unique_ptr<MainWindow> open() {
    return std::make_unique<MainWindow>(ctx_, kKey, *bridge_, shell_ctx_, outbox_,
                                        MainWindowOptions{});
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  static void start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                          "-screen", "0",          "1600x1000x24", nullptr};
    GError* err = nullptr;
    GPid pid = 0;
    // The write end must reach Xvfb; everything else of ours stays closed.
    auto keep = [](gpointer p) {
      int w = GPOINTER_TO_INT(p);
      ::fcntl(w, F_SETFD, 0);
    };
    if (!g_spawn_async(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_LEAVE_DESCRIPTORS_OPEN | G_SPAWN_STDOUT_TO_DEV_NULL |
                                     G_SPAWN_STDERR_TO_DEV_NULL),
            keep, GINT_TO_POINTER(fds[1]), &pid, &err)) {
      g_clear_error(&err);
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    xvfb_pid_ = pid;
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
  }

  static constexpr const char* kKey = "0123456789abcdefghij";
  static inline bool display_ok_ = false;
  static inline GPid xvfb_pid_ = 0;
  AppContext ctx_ = generate_application_context(embedded_assets());
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventHub> events_;
  CommandTable table_;
  StateRegistry states_;
  TaskPool pool_{1};
  ShellCommands shell_;
  ShellContext shell_ctx_;
  std::optional<Bridge> bridge_;
};

TEST_F(MainWindowTest, ScriptsQueuedWhenTheWindowClosesAreNotSentToTheDestroyedView) {
  auto win = open();
  GtkWidget* window = GTK_WIDGET(win->window());
  EXPECT_EQ(shell_ctx_.window, GTK_WINDOW(window));
  drain();
  // Output queued just before the close, delivered in the same loop turn as the close itself.
  outbox_->push("void 0");
  gtk_widget_destroy(window);
  EXPECT_EQ(shell_ctx_.window, nullptr);
  EXPECT_EQ(win->view(), nullptr);
  outbox_->push("void 1");
  outbox_->flush();
  drain();
  win.reset();
}

TEST_F(MainWindowTest, DroppingTheObjectClosesItsWindow) {
  auto win = open();
  GtkWidget* window = GTK_WIDGET(win->window());
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  drain();
  win.reset();
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(shell_ctx_.window, nullptr);
  outbox_->push("void 0");
  outbox_->flush();
  drain();
}

}  // namespace
}  // namespace qv
