#include "ssh/exec_stream.hpp"

#include <optional>

#include "ssh/job_scope.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"

namespace qv {

namespace {

// Runs the line on the channel until it closes, or until the job is cancelled (then INT and a
// close go to the server). The command's result (see read_command_channel), or none when
// cancelled.
std::optional<Result<int32_t>> stream_until_done(
    RemoteChannel& ch, const Status& input, JobFlag& flag,
    const std::function<void(std::string_view)>& on_data, FlowGate* pace) {
  auto cancelled = [&] { return flag.cancelled(); };
  auto next = [&]() -> std::optional<ChannelEvent> {
    // A paused stream leaves its channel unread, so the server stops sending.
    if (pace && !pace->wait_open(cancelled)) return std::nullopt;
    return ch.next_unless(cancelled);
  };
  std::optional<Result<int32_t>> code = read_command_channel(
      next, [&](const ChannelEvent& ev) { on_data(ev.data); }, input);
  if (!code) {
    (void)ch.signal("INT");
    (void)ch.close();
  }
  return code;
}

}  // namespace

Result<int32_t> exec_stream(SshState& state, const std::string& conn_id, const std::string& job_id,
                            const std::string& cmd, bool sudo,
                            const std::function<void(std::string_view)>& on_data,
                            std::shared_ptr<FlowGate> pace) {
  QV_TRY(std::shared_ptr<SshConnection> conn, get_connection(state, conn_id));
  JobScope job(state, job_id);
  std::optional<Result<int32_t>> result;  // none: cancelled while streaming
  {
    auto started = start_remote_line(*conn, build_remote_command(cmd, sudo, *conn));
    if (!started) {
      result.emplace(std::move(started).error());
    } else {
      std::shared_ptr<RemoteChannel> channel = std::move(started->channel);
      auto waiter = job.flag()->on_cancel([channel, pace] {
        channel->wake();
        if (pace) pace->wake();
      });
      std::optional<Result<int32_t>> code =
          stream_until_done(*channel, started->input, *job.flag(), on_data, pace.get());
      if (code) result.emplace(std::move(*code));
    }
  }  // the channel is released before the job is unregistered
  if (job.cancelled() || !result) return cancelled_error();
  return std::move(*result);
}

}  // namespace qv
