#include "ssh/job_process.hpp"

#include <charconv>

#include "ssh/remote_command.hpp"

namespace qv {

namespace {

constexpr std::string_view kPidMark = "__qv_job_pid__ ";
// Output that a login shell prints before the job starts is passed on as it comes; this much
// without the pid line means it will not come.
constexpr size_t kHeldLimit = 64 * 1024;

std::optional<long> parse_pid(std::string_view digits) {
  long pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 1) return std::nullopt;
  return pid;
}

}  // namespace

std::string job_command(const std::string& cmd) {
  // sshd starts a command as the leader of a session of its own; sudo starts it inside its own
  // session. A process that leads no group takes a new session here (setsid without a fork, so
  // the pid, the exit status and an ending signal stay the command's own); one that already leads
  // its group keeps it. /proc/$$/stat gives the group after the command name.
  return "printf '" + std::string(kPidMark) +
         "%s\\n' \"$$\"; "
         "if read -r qv_stat </proc/$$/stat 2>/dev/null; then set -- ${qv_stat##*\\) }; "
         "if [ \"$3\" != \"$$\" ] && command -v setsid >/dev/null 2>&1; then "
         "exec setsid /bin/sh -c " +
         shell_quote(cmd) + "; fi; fi; exec /bin/sh -c " + shell_quote(cmd);
}

void JobPidReader::stdout_chunk(std::string_view chunk) {
  if (settled_) {
    out_(chunk);
    return;
  }
  held_ += chunk;
  for (;;) {
    size_t nl = held_.find('\n');
    if (nl == std::string::npos) {
      if (held_.size() > kHeldLimit) flush();
      return;
    }
    std::string_view line(held_.data(), nl);
    if (line.substr(0, kPidMark.size()) == kPidMark) {
      pid_ = parse_pid(line.substr(kPidMark.size()));
      std::string rest = held_.substr(nl + 1);
      held_.clear();
      settled_ = true;
      if (!rest.empty()) out_(rest);
      return;
    }
    out_(std::string_view(held_.data(), nl + 1));
    held_.erase(0, nl + 1);
  }
}

void JobPidReader::flush() {
  settled_ = true;
  if (held_.empty()) return;
  std::string rest = std::move(held_);
  held_.clear();
  out_(rest);
}

std::string stop_job_script(long pid) {
  // The job's processes: its first one, whatever descends from it, and whatever shares a group or
  // a session led by one of them, also after its parent died. Every pid seen once stays a member,
  // so a process that moved away (dpkg in the session apt gave it) is still followed. Zombies are
  // gone already.
  std::string script = "r=" + std::to_string(pid) + R"sh(; known=
live() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v r="$r" -v known="$known" '
    { p = $1; s = $0; while ((j = index(s, ") ")) > 0) s = substr(s, j + 2)
      split(s, f, " "); st[p] = f[1]; pp[p] = f[2]; pg[p] = f[3]; sd[p] = f[4] }
    END {
      in_job[r] = 1; n = split(known, k, " "); for (j = 1; j <= n; j++) in_job[k[j]] = 1
      do { more = 0
        for (p in st) if (!(p in in_job) && ((pp[p] in in_job) || (pg[p] in in_job) || (sd[p] in in_job))) { in_job[p] = 1; more = 1 }
      } while (more)
      for (p in in_job) if ((p in st) && st[p] != "Z") printf "%s ", p
    }'
}
alive=$(live); known=$alive; termed=" "
end=$(($(date +%s) + 5))
while [ -n "$alive" ] && [ "$(date +%s)" -lt "$end" ]; do
  for p in $alive; do
    case "$termed" in *" $p "*) ;; *) kill -TERM "$p" 2>/dev/null; termed="$termed$p " ;; esac
  done
  sleep 0.1; alive=$(live); known="$known $alive"
done
end=$(($(date +%s) + 3))
while [ -n "$alive" ] && [ "$(date +%s)" -lt "$end" ]; do
  kill -KILL $alive 2>/dev/null
  sleep 0.1; alive=$(live); known="$known $alive"
done
if [ -z "$alive" ]; then echo gone; exit 0; fi
for p in $alive; do
  printf 'left %s %s\n' "$p" "$(tr '\000\n' '  ' </proc/$p/cmdline 2>/dev/null | cut -c1-120)"
done
)sh";
  return script;
}

std::optional<std::vector<LeftProcess>> parse_stop_output(std::string_view text) {
  std::vector<LeftProcess> left;
  bool gone = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line == "gone") {
      gone = true;
    } else if (line.substr(0, 5) == "left ") {
      std::string_view rest = line.substr(5);
      size_t sp = rest.find(' ');
      std::optional<long> pid = parse_pid(rest.substr(0, sp));
      if (!pid) continue;
      std::string command(sp == std::string_view::npos ? "" : rest.substr(sp + 1));
      while (!command.empty() && command.back() == ' ') command.pop_back();
      left.push_back({*pid, std::move(command)});
    }
  }
  if (!left.empty()) return left;
  if (gone) return std::vector<LeftProcess>{};
  return std::nullopt;
}

}  // namespace qv
