#include "ssh/ssh_terminal.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "ssh/registry.hpp"
#include "ssh/ssh_terminal_pump.hpp"
#include "store/text_trim.hpp"

namespace qv {
namespace {

// Received bytes a terminal's channel holds for its pump. While the view is behind, the pump
// stops and this fills; then the channel's window closes and the server stops sending. Kept
// small, since all of it (with the window's worth in flight) is drawn before anything typed
// after it, Ctrl+C included, shows.
constexpr size_t kTerminalInbox = 256 * 1024;

// The channel's requests wait for the server's reply. A refusal (of the pseudo-terminal or the
// program) leaves a live session and must not fail the open: the server then closes the channel,
// or the user closes the terminal, and the pump announces its end like any other. Only a request
// that could not be sent because the session has ended fails the open.
Status unless_refused(Status sent, const SessionLoop& session) {
  if (sent || !session.ended()) return ok_status();
  return sent;
}

}  // namespace

Status term_open(const std::shared_ptr<SshState>& state, const std::string& conn_id,
                 const std::string& term_id, uint32_t cols, uint32_t rows,
                 const std::optional<std::string>& command, TermOutput output) {
  QV_TRY(auto conn, get_connection(*state, conn_id));
  const SessionLoop& session = *conn->handle;
  // A terminal holds its slot for long: at the server's session limit it fails at once rather
  // than wait for other terminals to end.
  QV_TRY(auto channel, conn->handle->open_channel(kTerminalInbox, ChannelUse::Brief));
  // Servers that accept no environment variables still get their terminal.
  [[maybe_unused]] Status colorterm = channel->env("COLORTERM", "truecolor");
  QV_CHECK(unless_refused(channel->request_pty("xterm-256color", cols, rows), session));
  if (command && !trim_unicode_space(*command).empty()) {
    // Run as given: leading blanks are the user's.
    QV_CHECK(unless_refused(channel->exec(*command), session));
  } else {
    QV_CHECK(unless_refused(channel->shell(), session));
  }

  SshTerminal replaced;
  {
    std::lock_guard lock(state->terminals_mutex);
    replaced = std::exchange(state->terminals[term_id], SshTerminal{conn_id, channel, output.pace});
  }
  // An earlier terminal under this id keeps running with its own pump, which announces it. Its
  // view has moved on to this terminal and consumes none of its output any more.
  if (replaced.output) replaced.output->release();
  replaced = {};

  const RemoteChannel* mine = channel.get();
  try {
    std::thread(ssh_terminal_pump,
                SshTermPump{std::move(channel), std::move(output), state, term_id})
        .detach();
  } catch (const std::system_error& e) {
    // Without a pump nothing would ever announce this terminal: undo the open. Releasing the
    // last reference closes the channel.
    take_ssh_terminal(*state, term_id, mine).reset();
    return AppError::msg(std::string("failed to start the terminal's output pump: ") + e.what());
  }
  return ok_status();
}

Result<std::shared_ptr<RemoteChannel>> get_ssh_terminal(SshState& state,
                                                        const std::string& term_id) {
  std::lock_guard lock(state.terminals_mutex);
  auto it = state.terminals.find(term_id);
  if (it == state.terminals.end()) return AppError::msg("Terminal closed");
  return it->second.writer;
}

Status term_write(SshState& state, const std::string& term_id, std::string_view data) {
  QV_TRY(auto writer, get_ssh_terminal(state, term_id));
  return writer->write(data);
}

Status term_resize(SshState& state, const std::string& term_id, uint32_t cols, uint32_t rows) {
  QV_TRY(auto writer, get_ssh_terminal(state, term_id));
  return writer->window_change(cols, rows);
}

void term_close(SshState& state, const std::string& term_id) {
  SshTerminal removed;
  {
    std::lock_guard lock(state.terminals_mutex);
    auto it = state.terminals.find(term_id);
    if (it == state.terminals.end()) return;
    removed = std::move(it->second);
    state.terminals.erase(it);
  }
  // A pump paused for the view goes on to see the channel's close.
  if (removed.output) removed.output->release();
  // Both fail harmlessly when the channel or the session has already gone.
  [[maybe_unused]] Status eof = removed.writer->eof();
  [[maybe_unused]] Status closed = removed.writer->close();
}

}  // namespace qv
