#include "ssh/remote_command.hpp"

#include "lib/utf8.hpp"
#include "ssh/registry.hpp"

namespace qv {

namespace {

constexpr std::string_view kPathPrefix =
    "export "
    "PATH=\"$PATH:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/snap/bin\"; ";
// A buffer takes a chunk only while it holds at most this many bytes.
constexpr size_t kOutputCap = 67108863;
constexpr std::string_view kSudoTrigger = "sudo: a password is required";
constexpr std::string_view kSudoHint =
    "\nThis action needs sudo. Set the sudo password in the server settings.";
// sudo does not read its standard input when it needs no password (NOPASSWD, cached
// credentials): the password line would then be the command's input. The command's shell
// therefore takes its input from /dev/null; it would see only end-of-file anyway.
constexpr std::string_view kNoInput = "exec </dev/null; ";

}  // namespace

Json exec_output_json(const ExecOutput& out) {
  Json j = Json::object();
  j["code"] = out.code;
  j["stdout"] = out.stdout_text;
  j["stderr"] = out.stderr_text;
  return j;
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

RemoteLine build_remote_command(const std::string& cmd, bool sudo, const SshConnection& conn) {
  std::string inner = std::string(kPathPrefix) + cmd;
  if (!sudo || conn.is_root) return {"/bin/sh -c " + shell_quote(inner), std::nullopt};
  if (conn.sudo_password) {
    return {"sudo -S -p '' /bin/sh -c " + shell_quote(std::string(kNoInput) + inner),
            std::optional<SecretText>(std::in_place, conn.sudo_password->value, "\n")};
  }
  return {"sudo -n /bin/sh -c " + shell_quote(inner), std::nullopt};
}

Result<StartedLine> start_remote_line(const SshConnection& conn, const RemoteLine& line,
                                      ChannelUse use) {
  QV_TRY(std::shared_ptr<RemoteChannel> ch, conn.handle->open_channel(use));
  QV_CHECK(ch->exec(line.line));
  StartedLine started{std::move(ch), ok_status()};
  if (line.stdin_text) started.input = started.channel->write(line.stdin_text->value);
  if (started.input) started.input = started.channel->eof();
  if (!started.input && !conn.handle->ended()) {
    // The connection is alive, so it was the server that closed the channel: whether that ended
    // the command or kept it from starting, its events tell.
    started.input = AppError::ssh(
        "The server closed the channel before the command got its input; it may not have run");
  }
  return started;
}

std::optional<Result<int32_t>> read_command_channel(
    const std::function<std::optional<ChannelEvent>()>& next,
    const std::function<void(const ChannelEvent&)>& on_data, const Status& input) {
  std::optional<int32_t> code;
  bool told = false;  // an exit status or signal came
  for (;;) {
    std::optional<ChannelEvent> ev = next();
    if (!ev) return std::nullopt;
    using K = ChannelEvent::Kind;
    switch (ev->kind) {
      case K::Data:
        on_data(*ev);
        break;
      case K::ExitStatus:
        code = ev->exit_status;
        told = true;
        break;
      case K::ExitSignal:
        if (!code) code = -1;
        told = true;
        break;
      case K::Closed:
        if (!told && !input) return Result<int32_t>(input.error());
        return Result<int32_t>(code.value_or(-1));
      default:
        break;
    }
  }
}

Result<ExecOutput> run_remote_command(const SshConnection& conn, const std::string& cmd, bool sudo,
                                      ChannelUse use) {
  RemoteLine line = build_remote_command(cmd, sudo, conn);
  QV_TRY(StartedLine started, start_remote_line(conn, line, use));
  RemoteChannel& ch = *started.channel;
  std::string out, err;
  std::optional<Result<int32_t>> code =
      read_command_channel([&] { return std::optional<ChannelEvent>(ch.next()); },
                           [&](const ChannelEvent& ev) {
                             std::string& buf = ev.is_stderr ? err : out;
                             if (buf.size() <= kOutputCap) buf += ev.data;
                           },
                           started.input);
  // next() always gives an event, so the reader never gives up.
  QV_TRY(int32_t status, std::move(*code));
  ExecOutput result;
  result.code = status;
  result.stdout_text = utf8_lossy(out);
  result.stderr_text = utf8_lossy(err);
  if (result.code != 0 && result.stderr_text.find(kSudoTrigger) != std::string::npos) {
    result.stderr_text += kSudoHint;
  }
  return result;
}

Result<ExecOutput> exec_on_connection(SshState& state, const std::string& conn_id,
                                      const std::string& cmd, bool sudo, ChannelUse use) {
  QV_TRY(std::shared_ptr<SshConnection> conn, get_connection(state, conn_id));
  return run_remote_command(*conn, cmd, sudo, use);
}

}  // namespace qv
