// Stands in for the app in the restart and quit tests, built twice: at the app's version and,
// linked with next_version.cpp, at the newer one. Each start appends "VERSION PID FD..." (its
// open descriptors) to $QV_PROBE_REPORT. The older build then, by $QV_PROBE_MODE:
//   (unset)    checks for an update, installs it over its own file and restarts through the
//              shell's commands; the newer one waits to be looked at;
//   start      only registers the updater, as the app does at launch, and exits;
//   quit       starts the install, and once the first bytes arrived, reports "downloading" and
//              ends the way the app does when its window closes (_Exit after the loop);
//   hold       the same, then waits to be killed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/exe_path.hpp"
#include "lib/version.hpp"
#include "shell/app_context.hpp"
#include "shell/reply.hpp"
#include "shell/shell_commands.hpp"
#include "shell/updater/updater.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void report(const std::string& line) {
  FILE* f = std::fopen(env("QV_PROBE_REPORT").c_str(), "a");
  if (!f) std::_Exit(3);
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

std::string open_descriptors() {
  std::string out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return "?";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
    out += std::string(" ") + e->d_name;
  }
  ::closedir(d);
  return out;
}

}  // namespace

int main() {
  const std::filesystem::path exe = qv::resolve_executable_path();
  report(std::string(qv::app_version()) + " " + std::to_string(::getpid()) + open_descriptors());
  if (std::string(qv::app_version()) != "0.1.0") {
    ::sleep(60);  // the test ends this process once it has looked
    return 0;
  }
  // A descriptor left inheritable on purpose: the restarted program must not get it.
  if (::open("/dev/null", O_RDONLY) < 0) return 4;

  qv::UpdaterSettings settings{env("QV_TEST_UPDATE_ENDPOINT"), env("QV_TEST_UPDATE_PUBKEY"),
                               env("QV_TEST_UPDATE_CA_FILE"), qv::app_version(), exe};
  qv::ShellCommands shell;
  qv::register_updater_commands(shell, settings);
  qv::register_process_extension(shell, exe);
  const std::string mode = env("QV_PROBE_MODE");
  if (mode == "start") return 0;

  auto outbox = qv::Outbox::create();
  std::string page;
  outbox->set_sink([&page](std::string s) { page += s + "\n"; });
  qv::ShellContext ctx;
  ctx.outbox = outbox;
  bool quit = false;
  ctx.quit = [&quit] { quit = true; };

  // Each step waits for its answer on the loop; a failure is reported and ends the probe.
  auto step = [&](uint64_t id, const char* name, const nlohmann::json& args) -> nlohmann::json {
    shell.call(ctx, name, args, qv::Reply(outbox, id));
    const std::string ok = "__QV__.s(" + std::to_string(id) + ",1,";
    const std::string failed = "__QV__.s(" + std::to_string(id) + ",0,";
    for (int i = 0; i < 60000; ++i) {
      g_main_context_iteration(nullptr, FALSE);
      if (auto at = page.find(ok); at != std::string::npos) {
        size_t start = at + ok.size(), end = page.find('\n', start);
        std::string value = page.substr(start, end - start);
        while (!value.empty() && (value.back() == ';' || value.back() == ')')) value.pop_back();
        return nlohmann::json::parse(value);
      }
      if (page.find(failed) != std::string::npos) {
        report(std::string("failed ") + name + ": " + page);
        std::_Exit(5);
      }
      ::usleep(1000);
    }
    report(std::string("timeout ") + name);
    std::_Exit(6);
  };
  nlohmann::json handle = step(1, "updater|check", nlohmann::json::object());
  if (!handle.is_object()) {
    report("no update offered");
    return 7;
  }
  const nlohmann::json install = {{"rid", handle["rid"]}, {"onEvent", {{"__qvChannel", 1u}}}};
  if (mode == "quit" || mode == "hold") {
    shell.call(ctx, "updater|download_and_install", install, qv::Reply(outbox, 2));
    while (page.find("\"Progress\"") == std::string::npos) {
      if (page.find("__QV__.s(2,") != std::string::npos) {
        report("install ended: " + page);
        std::_Exit(9);
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    report("downloading");
    if (mode == "hold") ::sleep(300);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  step(2, "updater|download_and_install", install);
  shell.call(ctx, "process|restart", nlohmann::json::object(), qv::Reply(outbox, 3));
  if (!quit) report("restart failed: " + page);
  return quit ? 0 : 8;
}
