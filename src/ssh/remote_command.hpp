#pragma once
// Non-interactive commands: one exact shell line per command, run on a fresh session channel.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "lib/json.hpp"

#include "lib/app_error.hpp"
#include "ssh/channel_event.hpp"
#include "ssh/secret_text.hpp"
#include "ssh/ssh_state.hpp"

namespace qv {

struct ExecOutput {
  int32_t code = -1;
  std::string stdout_text;
  std::string stderr_text;
};
Json exec_output_json(const ExecOutput& out);

// POSIX single quoting: always one shell word.
std::string shell_quote(std::string_view text);

struct RemoteLine {
  std::string line;
  std::optional<SecretText> stdin_text;  // the sudo password and a line feed; wiped with the line
};
RemoteLine build_remote_command(const std::string& cmd, bool sudo, const SshConnection& conn);

// Runs the command to its end (no time limit). Fails only when the channel cannot be opened or
// the command sent; after that, a session that ends answers what was collected. `use` says how
// long the open waits for a free session slot (a periodic probe does not wait behind others).
Result<ExecOutput> run_remote_command(const SshConnection& conn, const std::string& cmd, bool sudo,
                                      ChannelUse use = ChannelUse::Command);

Result<ExecOutput> exec_on_connection(SshState& state, const std::string& conn_id,
                                      const std::string& cmd, bool sudo,
                                      ChannelUse use = ChannelUse::Command);

// A command started on its channel.
struct StartedLine {
  std::shared_ptr<RemoteChannel> channel;
  // Whether the standard input and the end-of-file were sent. A command that ends quickly, or
  // sudo that needs no password and never reads it, can have its channel closed by the server
  // before they go: then they fail, though the command ran. So this does not decide the outcome
  // on its own; the channel's events do (see read_command_channel).
  Status input = ok_status();
};

// Opens a channel and starts the line on it: exec (reply not awaited), the standard input when
// there is one, end-of-file in every case. Fails when the channel cannot be opened or the exec
// request cannot be sent. `use` says how long the open waits for a free session slot.
Result<StartedLine> start_remote_line(const SshConnection& conn, const RemoteLine& line,
                                      ChannelUse use = ChannelUse::Command);

// Reads a command's channel until it closes, handing every chunk of output to `on_data`. The
// exit status, or -1 when a signal ended the command or the server told neither. When the server
// told neither and `input` failed, the channel died before the command had its input and nothing
// says it ran: the call fails with why. None as soon as `next` gives no event (the reader gave up).
std::optional<Result<int32_t>> read_command_channel(
    const std::function<std::optional<ChannelEvent>()>& next,
    const std::function<void(const ChannelEvent&)>& on_data, const Status& input);

}  // namespace qv
