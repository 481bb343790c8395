// SSH layer figures against OpenSSH's own client on the same sshd (run through run.sh, which
// starts the fixtures). Our runs and OpenSSH's alternate, so that a slow spell of the machine hits
// both alike. Prints medians with min-max; asserts nothing.
//   1. round trip of a remote `true` on an open connection vs `ssh -S` on a ControlMaster
//   2. connect (password, key) vs `ssh -o BatchMode=yes host true`
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Runs the functions in turn, `runs` rounds; the times in ms of each, sorted.
std::vector<std::vector<double>> alternate(int runs,
                                           const std::vector<std::function<void()>>& fns) {
  std::vector<std::vector<double>> ms(fns.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t f = 0; f < fns.size(); ++f) {
      auto t0 = Clock::now();
      fns[f]();
      ms[f].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  for (auto& v : ms) std::sort(v.begin(), v.end());
  return ms;
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
  double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
  std::printf("%-40s ours %7.2f ms (%.2f-%.2f)   openssh %7.2f ms (%.2f-%.2f)   ratio %.2fx\n",
              what, a, ours.front(), ours.back(), b, theirs.front(), theirs.back(), a / b);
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
  const std::string sock = dir + "/bench-mux.sock";
  shell("ssh " + ssh_opts + " -o ControlMaster=yes -o ControlPath=" + sock +
        " -o ControlPersist=yes -f -N " + target);
  const std::string mux = "ssh " + ssh_opts + " -o ControlPath=" + sock + " " + target + " true";
  auto ours = [&] { (void)exec_on_connection(state, "bench", "true", false); };
  auto theirs = [&] { shell(mux); };
  (void)alternate(20, {ours, theirs});  // warm-up
  auto exec_ms = alternate(300, {ours, theirs});
  report("exec `true` on an open connection", exec_ms[0], exec_ms[1]);
  shell("ssh " + ssh_opts + " -o ControlPath=" + sock + " -O exit " + target + " 2>/dev/null");
  close_connection(state, "bench");

  // ---- 2. connect ----
  const int connects = 30;
  const std::string batch = "ssh " + ssh_opts + " " + target + " true";
  // Like for like: OpenSSH logging in by password (given by an askpass helper that reads it from
  // the environment, never from a command line).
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
  auto connect_with = [&](const ServerProfile& p) {
    return [&, p] {
      auto r = connect_server(state, store, "bench-connect", p);
      if (!r.ok()) std::fprintf(stderr, "connect failed: %s\n", r.error().display().c_str());
      close_connection(state, "bench-connect");
    };
  };
  (void)alternate(3, {connect_with(*key_profile), [&] { shell(batch); }, connect_with(*pw_profile),
                      [&] { shell(by_password); }});
  auto ms = alternate(connects, {connect_with(*key_profile), [&] { shell(batch); },
                                 connect_with(*pw_profile), [&] { shell(by_password); }});
  report("connect (key) incl. probe vs ssh by key", ms[0], ms[1]);
  report("connect (password) incl. probe vs ssh by key", ms[2], ms[1]);
  report("connect (password) vs ssh by password", ms[2], ms[3]);
  return 0;
}
