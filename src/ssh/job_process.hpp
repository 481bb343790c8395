#pragma once
// A job's processes on the server. The job's line tells us the pid of its first process, which
// leads a process group (and, where it can, a session) of its own; stopping the job means ending
// that process and everything it started, also what moved to a group or session of its own (apt
// runs dpkg in a session of its own) or lost its parent, before anyone is told "Cancelled".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The command as a job: it first prints its pid on a line of its own at the start of standard
// output, then becomes the command (same pid) in a process group of its own.
std::string job_command(const std::string& cmd);

// Takes the job's pid line out of its standard output and passes everything else on unchanged.
class JobPidReader {
 public:
  explicit JobPidReader(std::function<void(std::string_view)> out) : out_(std::move(out)) {}
  // One chunk of standard output (standard error goes past this reader).
  void stdout_chunk(std::string_view chunk);
  // Passes on what was held back waiting for the end of a line.
  void flush();
  std::optional<long> pid() const { return pid_; }
  // True once nothing more is held back: the pid line has come, or can no longer come.
  bool settled() const { return settled_; }

 private:
  std::function<void(std::string_view)> out_;
  std::string held_;
  std::optional<long> pid_;
  bool settled_ = false;
};

// Ends the job whose first process is `pid` with everything it started: TERM, a grace period,
// then KILL (up to three seconds for it to take). Prints "gone" once none is left, else one "left
// PID COMMAND" line for each process that is still there.
std::string stop_job_script(long pid);

struct LeftProcess {
  long pid = 0;
  std::string command;
};
// The processes that stop_job_script reported left; none when it printed "gone"; no value when
// the output is neither.
std::optional<std::vector<LeftProcess>> parse_stop_output(std::string_view text);

}  // namespace qv
