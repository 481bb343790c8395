#include "ssh/exec_stream.hpp"

#include <optional>

#include "ssh/job_process.hpp"
#include "ssh/job_scope.hpp"
#include "ssh/job_stop.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"

namespace qv {

namespace {

// Runs the line on the channel until it closes, or until the job is cancelled. The command's
// result (see read_command_channel), or none when cancelled.
std::optional<Result<int32_t>> stream_until_done(
    RemoteChannel& ch, const Status& input, JobFlag& flag, JobPidReader& reader,
    const std::function<void(std::string_view)>& on_data, FlowGate* pace) {
  auto cancelled = [&] { return flag.cancelled(); };
  auto next = [&]() -> std::optional<ChannelEvent> {
    // A paused stream leaves its channel unread, so the server stops sending.
    if (pace && !pace->wait_open(cancelled)) return std::nullopt;
    return ch.next_unless(cancelled);
  };
  std::optional<Result<int32_t>> code = read_command_channel(
      next,
      [&](const ChannelEvent& ev) {
        if (ev.is_stderr) {
          on_data(ev.data);
        } else {
          reader.stdout_chunk(ev.data);
        }
      },
      input);
  if (code) reader.flush();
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
    auto started = start_remote_line(*conn, build_remote_command(job_command(cmd), sudo, *conn));
    if (!started) {
      result.emplace(std::move(started).error());
    } else {
      std::shared_ptr<RemoteChannel> channel = std::move(started->channel);
      auto waiter = job.flag()->on_cancel([channel, pace] {
        channel->wake();
        if (pace) pace->wake();
      });
      JobPidReader reader(on_data);
      std::optional<Result<int32_t>> code =
          stream_until_done(*channel, started->input, *job.flag(), reader, on_data, pace.get());
      if (code) {
        result.emplace(std::move(*code));
      } else if (Status stopped = stop_remote_job(*conn, *channel, reader, sudo); !stopped) {
        // "Cancelled" is for a job that is gone; this one still runs, or may.
        return std::move(stopped).error();
      }
    }
  }  // the channel is released before the job is unregistered
  if (job.cancelled() || !result) return cancelled_error();
  return std::move(*result);
}

}  // namespace qv
