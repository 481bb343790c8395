#include "ssh/job_stop.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ssh/remote_command.hpp"

namespace qv {

namespace {

// The pid line comes right after the command starts; it is late only while sudo still checks
// the password or the server is very slow.
constexpr auto kPidWait = std::chrono::seconds(10);

// Calls `ring` once `after` has passed, unless destroyed before.
class Alarm {
 public:
  Alarm(std::chrono::milliseconds after, std::function<void()> ring)
      : thread_([this, after, ring = std::move(ring)] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, after, [this] { return done_; })) ring();
        }) {}
  ~Alarm() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Reads on until the job's pid line has come or the channel has closed, for a bounded time.
void await_pid(RemoteChannel& ch, JobPidReader& reader) {
  std::atomic<bool> late{false};
  Alarm alarm(kPidWait, [&] {
    late.store(true);
    ch.wake();
  });
  while (!reader.settled()) {
    std::optional<ChannelEvent> ev = ch.next_unless([&] { return late.load(); });
    if (!ev) return;
    if (ev->kind == ChannelEvent::Kind::Closed) return reader.flush();
    if (ev->kind == ChannelEvent::Kind::Data && !ev->is_stderr) reader.stdout_chunk(ev->data);
  }
}

AppError not_stopped(const std::string& why) {
  return AppError::msg("Could not stop the command on the server: " + why);
}

Status stop_processes(const SshConnection& conn, long pid, bool sudo) {
  auto run = run_remote_command(conn, stop_job_script(pid), sudo);
  if (!run) return not_stopped(run.error().display());
  auto left = parse_stop_output(run->stdout_text);
  if (!left) {
    std::string why = run->stderr_text.empty() ? run->stdout_text : run->stderr_text;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return not_stopped(why.empty() ? "exit code " + std::to_string(run->code) : why);
  }
  if (left->empty()) return ok_status();
  std::string text = "Still running on the server after the cancel:";
  for (const LeftProcess& p : *left) {
    text += " " + std::to_string(p.pid) + (p.command.empty() ? "" : " (" + p.command + ")");
  }
  return AppError::msg(text);
}

}  // namespace

Status stop_remote_job(const SshConnection& conn, RemoteChannel& ch, JobPidReader& reader,
                       bool sudo) {
  if (!reader.settled()) await_pid(ch, reader);
  Status stopped = ok_status();
  if (reader.pid()) {
    stopped = stop_processes(conn, *reader.pid(), sudo);
  } else if (!reader.settled()) {
    stopped = not_stopped("it did not tell its process id");
  }  // else the channel closed before the command started (sudo refused, say): nothing runs
  (void)ch.signal("INT");
  (void)ch.close();
  return stopped;
}

}  // namespace qv
