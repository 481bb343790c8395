#include "app/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/app_config.hpp"
#include "app/setup.hpp"
#include "commands/register.hpp"
#include "commands/state_registry.hpp"
#include "lib/exe_path.hpp"
#include "lib/random.hpp"
#include "lib/task_pool.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/page_environment.hpp"

namespace qv {
namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The context builder is one large routine; it gets a thread with a generous stack of its own.
AppContext build_context_on_thread() {
  constexpr size_t kStack = 8u << 20;
  struct Job {
    std::optional<AppContext> ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->ctx.emplace(generate_application_context(embedded_assets()));
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("cannot start the context thread: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.ctx) die("building the application context failed");
  return std::move(*job.ctx);
}

}  // namespace

int run_app(int argc, char** argv) {
  // While the process is still single-threaded: it sets the environment.
  set_page_environment();
  MainWindowOptions options;
#ifdef QV_TEST_BUILD
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
#endif
  // GTK's own options are not ours to offer either.
  int no_argc = 0;
  char** no_argv = nullptr;
  (void)argc;
  (void)argv;

  auto key = new_command_key();
  if (!key) die("cannot draw the command key: " + key.error().display());

  // Before anything could replace the program's file.
  const std::filesystem::path exe = resolve_executable_path();
  ShellCommands shell;
  register_updater_extension(shell, built_in_config().updater, exe);
  register_opener_extension(shell);
  register_dialog_extension(shell);
  register_process_extension(shell, exe);
  register_core_shell_commands(shell);

  AppContext ctx = build_context_on_thread();

  if (!gtk_init_check(&no_argc, &no_argv)) die("cannot open the display");

  CommandTable table;
  register_all_commands(table);
  StateRegistry states;
  TaskPool pool(std::max(2u, std::thread::hardware_concurrency()));
  auto outbox = Outbox::create();
  auto events = std::make_shared<EventHub>(outbox);
  ShellContext shell_ctx;
  shell_ctx.events = events;
  shell_ctx.quit = [] { gtk_main_quit(); };
  shell_ctx.outbox = outbox;
  Bridge bridge(*key, outbox, command_dispatch(Dispatcher{&table, &states, &pool, outbox, events}),
                shell, shell_ctx);

  std::optional<MainWindow> window;
  struct Startup {
    std::optional<MainWindow>* window;
    AppContext* ctx;
    std::string* key;
    Bridge* bridge;
    ShellContext* shell_ctx;
    std::shared_ptr<Outbox> outbox;
    MainWindowOptions options;
    StateRegistry* states;
  } startup{&window, &ctx, &*key, &bridge, &shell_ctx, outbox, options, &states};

  // When the loop is ready: the window first (it starts loading the page), then setup, which
  // runs before the loop serves any message of the page.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Startup*>(p);
        s->window->emplace(*s->ctx, *s->key, *s->bridge, *s->shell_ctx, s->outbox, s->options);
        g_signal_connect((*s->window)->window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        if (auto st = app_setup(*s->states); !st) die(st.error().display());
        return G_SOURCE_REMOVE;
      },
      &startup, nullptr);

  gtk_main();
  // Nothing of ours runs at exit: connections, terminals and jobs end with the process.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace qv
