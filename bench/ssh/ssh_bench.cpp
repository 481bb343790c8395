// SSH layer figures against OpenSSH's own client on the same sshd (run through run.sh, which
// starts the fixtures). Prints medians; asserts nothing.
//   1. round trip of a remote `true` on an open connection vs `ssh -S` on a ControlMaster
//   2. connect (password, key) vs `ssh -o BatchMode=yes host true`
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../bench_shell.hpp"
#include "ssh/connect.hpp"
#include "ssh/fingerprint.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "store/server_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using qv::bench::env;
using qv::bench::shell;
using qv::bench::shell_out;

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void report(const char* what, double ours, double theirs) {
  std::printf("%-44s ours %8.2f ms   openssh %8.2f ms   ratio %.2fx\n", what, ours, theirs,
              ours / theirs);
}

}  // namespace

int main() {
  using namespace qv;
  const std::string host = env("QV_SSHD_HOST");
  const uint16_t port = static_cast<uint16_t>(std::stoi(env("QV_SSHD_PORT")));
  const std::string dir = env("QV_SSHD_DIR");
  const std::string user = env("QV_TEST_USER_KEY");
  const std::string pw_user = env("QV_TEST_USER_PW");
  const std::string password = env("QV_TEST_PASSWORD");
  const std::string key = dir + "/bench_key";
  shell("ssh-keygen -q -t ed25519 -N '' -f " + key + " && cat " + key + ".pub >> " +
        env("QV_SSHD_AUTHKEYS") + "/" + user);

  std::string data = dir + "/bench-data";
  shell("mkdir -p " + data);
  ServerStore store(data, {}, {});
  std::string fp = shell_out("ssh-keygen -lf " + env("QV_SSHD_HOSTKEY") + " | cut -d' ' -f2");
  fp.erase(fp.find_last_not_of("\n") + 1);
  (void)store.trust_host(host, port, fp);

  ServerInput key_in;
  key_in.name = "bench key";
  key_in.host = host;
  key_in.port = port;
  key_in.username = user;
  key_in.auth_method = AuthMethod::Key;
  key_in.key_path = key;
  ServerInput pw_in = key_in;
  pw_in.name = "bench password";
  pw_in.username = pw_user;
  pw_in.auth_method = AuthMethod::Password;
  pw_in.key_path.reset();
  pw_in.password = password;
  auto key_profile = store.upsert_server(key_in);
  auto pw_profile = store.upsert_server(pw_in);
  if (!key_profile.ok() || !pw_profile.ok()) {
    std::fprintf(stderr, "could not save the bench servers\n");
    return 1;
  }

  const std::string ssh_opts =
      "-o BatchMode=yes -o StrictHostKeyChecking=no -o "
      "UserKnownHostsFile=/dev/null -o LogLevel=ERROR -F /dev/null -i " +
      key + " -p " + std::to_string(port);
  const std::string target = user + "@" + host;

  // ---- 1. round trip on an open connection ----
  SshState state;
  auto info = connect_server(state, store, "bench", *key_profile);
  if (!info.ok()) {
    std::fprintf(stderr, "connect failed: %s\n", info.error().display().c_str());
    return 1;
  }
  const int runs = 300;
  for (int i = 0; i < 20; ++i) (void)exec_on_connection(state, "bench", "true", false);
  double ours = median_ms(runs, [&] { (void)exec_on_connection(state, "bench", "true", false); });

  const std::string sock = dir + "/bench-mux.sock";
  shell("ssh " + ssh_opts + " -o ControlMaster=yes -o ControlPath=" + sock +
        " -o ControlPersist=yes -f -N " + target);
  const std::string mux = "ssh " + ssh_opts + " -o ControlPath=" + sock + " " + target + " true";
  for (int i = 0; i < 20; ++i) shell(mux);
  double theirs = median_ms(runs, [&] { shell(mux); });
  report("exec `true` on an open connection", ours, theirs);
  shell("ssh " + ssh_opts + " -o ControlPath=" + sock + " -O exit " + target + " 2>/dev/null");
  close_connection(state, "bench");

  // ---- 2. connect ----
  const int connects = 30;
  const std::string batch = "ssh " + ssh_opts + " " + target + " true";
  for (int i = 0; i < 3; ++i) shell(batch);
  double openssh = median_ms(connects, [&] { shell(batch); });
  for (auto* p : {&*key_profile, &*pw_profile}) {
    double t = median_ms(connects, [&] {
      auto r = connect_server(state, store, "bench-connect", *p);
      if (!r.ok()) std::fprintf(stderr, "connect failed: %s\n", r.error().display().c_str());
      close_connection(state, "bench-connect");
    });
    report(p->auth_method == AuthMethod::Key ? "connect (key) incl. probe"
                                             : "connect (password) incl. probe",
           t, openssh);
    if (p->auth_method == AuthMethod::Password) {
      // Like for like: OpenSSH logging in by password (given by an askpass helper that reads it
      // from the environment, never from a command line).
      const std::string askpass = dir + "/bench-askpass.sh";
      {
        std::ofstream script(askpass);
        script << "#!/bin/sh\nprintf '%s\\n' \"$QV_TEST_PASSWORD\"\n";
      }
      shell("chmod 700 " + askpass);
      const std::string by_password =
          "SSH_ASKPASS=" + askpass +
          " SSH_ASKPASS_REQUIRE=force setsid -w ssh -o "
          "StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -F "
          "/dev/null -o PubkeyAuthentication=no -p " +
          std::to_string(port) + " " + pw_user + "@" + host + " true </dev/null";
      double pw_openssh = median_ms(connects, [&] { shell(by_password); });
      report("connect (password) vs ssh by password", t, pw_openssh);
    }
  }
  return 0;
}
