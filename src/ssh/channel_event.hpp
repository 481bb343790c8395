#pragma once
// What a session channel reports to whoever reads it, in the order the server sent it.
#include <cstdint>
#include <string>

namespace qv {

struct ChannelEvent {
  enum class Kind {
    Data,        // `data` holds one received chunk; `is_stderr` for extended data (any type code)
    Eof,         // the server will send no more data
    ExitStatus,  // `exit_status`
    ExitSignal,  // `signal` names it, without "SIG"
    Closed,      // the channel is closed (by the server, by us, or because the session ended)
  };
  Kind kind = Kind::Closed;
  std::string data;
  bool is_stderr = false;
  int exit_status = 0;
  std::string signal;
};

}  // namespace qv
