#pragma once
// One open local terminal: what the commands need to type into it, resize it and hang it up.
// Shared between the terminal map and the commands working on it; the reader thread holds none
// of it.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/app_error.hpp"
#include "lib/fd.hpp"
#include "lib/flow_gate.hpp"

namespace qv {

// The input side of the pseudo-terminal. Letting it go ends the shell's input as a user would:
// a line feed, then the terminal's end-of-file character.
class PtyWriter {
 public:
  explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  PtyWriter(PtyWriter&&) noexcept = default;
  PtyWriter& operator=(PtyWriter&&) = delete;
  ~PtyWriter();

  // Blocks until the terminal has taken every byte.
  Status write_all(std::string_view data);

 private:
  UniqueFd fd_;
};

// Sends the shell the hang-up signal, and nothing else. Holds a process descriptor where the
// kernel has them, so a hang-up after the shell was reaped cannot reach an unrelated process
// that inherited its pid.
class ShellKiller {
 public:
  static ShellKiller for_process(pid_t pid);
  ShellKiller(ShellKiller&&) noexcept = default;
  ShellKiller& operator=(ShellKiller&&) = delete;

  // Failures (the shell is already gone) are of no interest to anyone.
  void hang_up() const;

 private:
  ShellKiller(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid_;
  UniqueFd pidfd_;
};

class LocalTerminal {
 public:
  // `serial` tells this terminal apart from a later one opened under the same id.
  // `output` paces the terminal's reader (null: unpaced).
  LocalTerminal(uint64_t serial, UniqueFd master, PtyWriter writer, ShellKiller killer,
                std::shared_ptr<FlowGate> output)
      : serial_(serial),
        output_(std::move(output)),
        killer_(std::move(killer)),
        writer_(std::move(writer)),
        master_(std::move(master)) {}

  uint64_t serial() const { return serial_; }

  Status write(std::string_view data);
  Status resize(uint32_t cols, uint32_t rows);
  // Deliberately not serialised with write(): a write blocked on a shell that reads no input
  // must not keep a close from hanging the shell up.
  void hang_up() const { killer_.hang_up(); }
  // Nobody will consume the output any more: a reader paused for the view's acknowledgements
  // goes on, so that it sees the shell's end.
  void release_output() const {
    if (output_) output_->release();
  }

 private:
  const uint64_t serial_;
  const std::shared_ptr<FlowGate> output_;
  std::mutex m_;
  // Members are released in reverse order: the controlling side, then the writer (which still
  // reaches the shell through its own descriptor), then the killer.
  ShellKiller killer_;
  PtyWriter writer_;
  UniqueFd master_;
};

}  // namespace qv
