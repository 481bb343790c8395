// Transfer figures of our three transfer commands against OpenSSH's sftp (on a warm, shared
// connection) and scp -3, on the same sshd, files and cipher, at 0, 20 and 50 ms round trip
// added by a delay relay (every connection goes through it, at 0 ms too). Runs alternate between
// ours and theirs; every run is printed, then MiB/s medians and ratios. Every transferred file
// is checked after its run (size and SHA-256 against the source); asserts nothing.
//   bench/sftp_run.sh [BUILD_DIR]   (QV_BENCH_MIB: big file size, default 512;
//                                    QV_BENCH_RUNS: runs per figure, default 3;
//                                    QV_BENCH_RTTS: round trips in ms, default "0 20 50";
//                                    QV_BENCH_ONLY: run only figures whose name holds this)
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

#include "bench_shell.hpp"
#include "sftp_delay_proxy.hpp"
#include "ssh/connect.hpp"
#include "ssh/registry.hpp"
#include "ssh/sftp/copy_between.hpp"
#include "ssh/sftp/download.hpp"
#include "ssh/sftp/upload.hpp"
#include "store/server_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using qv::bench::env;
using qv::bench::shell;
using qv::bench::shell_out;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times one run after its untimed preparation. Dirty pages of the run before are written out
// first, so that neither side pays for the other's writeback.
double timed_s(const std::function<void()>& prepare, const std::function<void()>& f) {
  prepare();
  shell("sync");
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// What a path holds, for comparing a copy with its source: each file's path below it, size and
// SHA-256 (a single file: its size and SHA-256).
std::string manifest(const std::string& path) {
  const std::string q = "'" + path + "'";
  return qv::bench::shell_out("if [ -d " + q + " ]; then cd " + q +
                              " && find . -type f -printf '%s %P\\n' | sort && find . -type f "
                              "-print0 | sort -z | xargs -0r sha256sum; else stat -c %s " +
                              q + " && sha256sum < " + q + "; fi 2>&1");
}

template <typename T>
void check(const qv::Result<T>& r, const char* what = "transfer") {
  if (!r.ok()) std::fprintf(stderr, "%s failed: %s\n", what, r.error().display().c_str());
}

}  // namespace

int main() {
  using namespace qv;
  const std::string host = env("QV_SSHD_HOST");
  const uint16_t sshd_port = static_cast<uint16_t>(std::stoi(env("QV_SSHD_PORT")));
  const std::string dir = env("QV_SSHD_DIR");
  const std::string user = env("QV_TEST_USER_KEY");
  const int mib = std::stoi(env("QV_BENCH_MIB", "512"));
  const int runs = std::stoi(env("QV_BENCH_RUNS", "3"));
  const std::string only = env("QV_BENCH_ONLY", "");
  std::vector<int> rtts;
  const std::string rtt_list = env("QV_BENCH_RTTS", "0 20 50");
  for (const char* p = rtt_list.c_str(); *p;) {
    char* end;
    long v = std::strtol(p, &end, 10);
    if (end == p) break;
    rtts.push_back(static_cast<int>(v));
    p = end;
  }
  const std::string key = dir + "/sftp_bench_key";
  shell("ssh-keygen -q -t ed25519 -N '' -f " + key + " && cat " + key + ".pub >> " +
        env("QV_SSHD_AUTHKEYS") + "/" + user);
  std::string fp = shell_out("ssh-keygen -lf " + env("QV_SSHD_HOSTKEY") + " | cut -d' ' -f2");
  fp.erase(fp.find_last_not_of("\n") + 1);

  // Local and remote sides both live on this machine.
  const std::string local = dir + "/bench-local";
  const std::string remote = "/home/" + user + "/sftp-bench";
  shell("rm -rf " + local + " " + remote + " && mkdir -p " + local + "/tree " + remote);
  shell("head -c " + std::to_string(mib) + "M /dev/urandom > " + local + "/big");
  shell("cd " + local +
        "/tree && for i in $(seq 1 2000); do head -c 4096 /dev/urandom > f$i; "
        "done");
  shell("cp -r " + local + "/big " + local + "/tree " + remote + "/ && mkdir -p " + remote +
        "/dst && chown -R " + user + ": " + remote);
  const double tree_mib = 2000 * 4096 / 1048576.0;
  std::printf(
      "big file %d MiB, tree 2000 x 4 KiB, %d runs per figure, cipher "
      "chacha20-poly1305@openssh.com\n",
      mib, runs);

  for (int rtt : rtts) {
    qvbench::DelayProxy proxy(sshd_port, std::chrono::milliseconds(rtt));
    const std::string port = std::to_string(proxy.port());
    std::string data = dir + "/bench-data-" + std::to_string(rtt);
    shell("mkdir -p " + data);
    ServerStore store(data, {}, {});
    (void)store.trust_host(host, proxy.port(), fp);
    ServerInput in;
    in.name = "bench";
    in.host = host;
    in.port = proxy.port();
    in.username = user;
    in.auth_method = AuthMethod::Key;
    in.key_path = key;
    auto profile = store.upsert_server(in);
    SshState state;
    if (!profile.ok() || !connect_server(state, store, "a", *profile).ok() ||
        !connect_server(state, store, "b", *profile).ok()) {
      std::fprintf(stderr, "connect through the relay failed\n");
      return 1;
    }

    const std::string ssh_opts =
        "-o BatchMode=yes -o StrictHostKeyChecking=no -o "
        "UserKnownHostsFile=/dev/null -o LogLevel=ERROR -F /dev/null "
        "-c chacha20-poly1305@openssh.com -i " +
        key;
    const std::string sock = dir + "/bench-mux-" + std::to_string(rtt);
    const std::string mux = ssh_opts + " -o ControlPath=" + sock;
    shell("ssh " + ssh_opts + " -p " + port + " -o ControlMaster=yes -o ControlPath=" + sock +
          " -o ControlPersist=yes -f -N " + user + "@" + host);
    auto sftp_batch = [&](const std::string& cmds) {
      std::string batch = dir + "/bench-batch";
      std::ofstream(batch) << cmds << "\n";
      shell("sftp -q " + mux + " -P " + port + " -b " + batch + " " + user + "@" + host +
            " >/dev/null");
    };
    const std::string scp3 = "scp -3 -q " + mux + " ";
    const std::string url = "scp://" + user + "@" + host + ":" + port;
    auto clean_local = [&] { shell("rm -rf " + local + "/down && mkdir -p " + local + "/down"); };
    auto clean_remote = [&] { shell("rm -rf " + remote + "/dst/* " + remote + "/up"); };
    // Every timed run starts with its source file in the page cache, whoever runs first.
    auto warm = [&](const std::string& path) { shell("cat " + path + " > /dev/null"); };

    struct Row {
      std::string what;
      double size_mib;
      std::vector<double> ours, theirs;
      const char* against;
      int bad_ours = 0, bad_theirs = 0;  // runs whose result differed from the source
    };
    std::vector<Row> rows;
    long peak_up = 0, peak_down = 0, peak_copy = 0;
    // One figure: ours and theirs, each run `runs` times after its own untimed preparation, each
    // result compared with `source` at `dest` after the run.
    auto figure = [&](const std::string& what, double size_mib, const char* against,
                      const std::string& source, const std::string& dest,
                      const std::function<void()>& prepare, const std::function<void()>& ours,
                      const std::function<void()>& prepare_theirs,
                      const std::function<void()>& theirs) {
      if (what.find(only) == std::string::npos) return;
      const std::string want = manifest(source);
      Row row{what, size_mib, {}, {}, against};
      // Alternating runs, so that a slow spell of the machine hits both sides alike.
      for (int i = 0; i < runs; ++i) {
        row.ours.push_back(timed_s(prepare, ours));
        if (manifest(dest) != want) ++row.bad_ours;
        row.theirs.push_back(timed_s(prepare_theirs, theirs));
        if (manifest(dest) != want) ++row.bad_theirs;
      }
      rows.push_back(std::move(row));
    };
    auto upload_dir = [&] {
      clean_remote();
      shell("mkdir -p " + remote + "/up && chown " + user + ": " + remote + "/up");
    };

    // ---- big file ----
    figure(
        "upload big file", double(mib), "sftp", local + "/big", remote + "/up/big",
        [&] {
          upload_dir();
          warm(local + "/big");
          reset_peak_rss();
        },
        [&] {
          check(sftp_upload(state, "a", "bench", local + "/big", remote + "/up", nullptr));
          peak_up = std::max(peak_up, peak_rss_kib());
        },
        [&] {
          upload_dir();
          warm(local + "/big");
        },
        [&] { sftp_batch("put " + local + "/big " + remote + "/up/big"); });
    figure(
        "download big file", double(mib), "sftp", remote + "/big", local + "/down/big",
        [&] {
          clean_local();
          warm(remote + "/big");
          reset_peak_rss();
        },
        [&] {
          check(sftp_download(state, "a", "bench", remote + "/big", local + "/down", nullptr));
          peak_down = std::max(peak_down, peak_rss_kib());
        },
        [&] {
          clean_local();
          warm(remote + "/big");
        },
        [&] { sftp_batch("get " + remote + "/big " + local + "/down/big"); });
    figure(
        "copy big file between connections", double(mib), "scp -3", remote + "/big",
        remote + "/dst/big",
        [&] {
          clean_remote();
          warm(remote + "/big");
          reset_peak_rss();
        },
        [&] {
          check(copy_between_servers(state, "a", remote + "/big", "b", remote + "/dst", "bench",
                                     nullptr));
          peak_copy = std::max(peak_copy, peak_rss_kib());
        },
        [&] {
          clean_remote();
          warm(remote + "/big");
        },
        [&] { shell(scp3 + url + "/" + remote + "/big " + url + "/" + remote + "/dst/big"); });

    // ---- tree ----
    figure(
        "upload tree", tree_mib, "sftp", local + "/tree", remote + "/up/tree", upload_dir,
        [&] { check(sftp_upload(state, "a", "bench", local + "/tree", remote + "/up", nullptr)); },
        upload_dir, [&] { sftp_batch("put -r " + local + "/tree " + remote + "/up/tree"); });
    figure(
        "download tree", tree_mib, "sftp", remote + "/tree", local + "/down/tree", clean_local,
        [&] {
          check(sftp_download(state, "a", "bench", remote + "/tree", local + "/down", nullptr));
        },
        clean_local, [&] { sftp_batch("get -r " + remote + "/tree " + local + "/down/tree"); });
    figure(
        "copy tree between connections", tree_mib, "scp -3", remote + "/tree", remote + "/dst/tree",
        clean_remote,
        [&] {
          check(copy_between_servers(state, "a", remote + "/tree", "b", remote + "/dst", "bench",
                                     nullptr));
        },
        clean_remote,
        [&] {
          shell(scp3 + "-r " + url + "/" + remote + "/tree " + url + "/" + remote + "/dst/");
        });

    std::printf("\n-- round trip %d ms, through the relay --\n", rtt);
    auto list = [](const std::vector<double>& v) {
      std::string out;
      char buf[32];
      for (double x : v) {
        std::snprintf(buf, sizeof buf, "%.2f ", x);
        out += buf;
      }
      return out;
    };
    for (const auto& r : rows) {
      double ours = median(r.ours), theirs = median(r.theirs);
      std::printf("%-36s ours %8.2f MiB/s %7.2f s   %-6s %8.2f MiB/s %7.2f s   ratio %.2fx\n",
                  r.what.c_str(), r.size_mib / ours, ours, r.against, r.size_mib / theirs, theirs,
                  theirs / ours);
      std::printf("    every run (s): ours %s  %s %s\n", list(r.ours).c_str(), r.against,
                  list(r.theirs).c_str());
      if (r.bad_ours || r.bad_theirs)
        std::printf(
            "    CHECK FAILED: %d of our runs and %d of theirs left files that differ from "
            "the source\n",
            r.bad_ours, r.bad_theirs);
      else
        std::printf("    every run's files checked: sizes and SHA-256 match the source\n");
    }
    std::printf(
        "peak RSS of the bench during a big transfer: upload %ld MiB, download %ld MiB, "
        "copy %ld MiB\n",
        peak_up / 1024, peak_down / 1024, peak_copy / 1024);
    std::fflush(stdout);
    shell("ssh " + mux + " -p " + port + " -O exit " + user + "@" + host + " 2>/dev/null");
    close_connection(state, "a");
    close_connection(state, "b");
  }
  shell("rm -rf " + local + " " + remote);
  return 0;
}
