// Commands of SSH terminals.
#include "commands/page_output.hpp"
#include "commands/register.hpp"
#include "ssh/ssh_terminal.hpp"

namespace qv {

void register_ssh_terminal_commands(CommandTable& table) {
  // The handler returns once term_open does, while the output callbacks stay with the terminal and
  // keep sending on the channel given here.
  table.add("term_open", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(uint32_t cols, in.u32("cols"));
    QV_TRY(uint32_t rows, in.u32("rows"));
    // The command is optional, and an empty optional is passed on unchanged for term_open to
    // handle.
    QV_TRY(std::optional<std::string> command, in.opt_text("command"));
    QV_TRY(Channel on_data, in.channel("onData"));
    // term_open receives the shared_ptr and can therefore share ownership of the SSH state; the
    // other handlers lend *ssh for the length of one call.
    QV_CHECK(term_open(ssh, conn_id, term_id, cols, rows, command,
                       term_output_to_page(on_data.paced(kViewOutputMarks), in.events(), term_id)));
    return Json(nullptr);
  });
  // Keystrokes reach the shell in the order they were typed.
  table.add_in_order_by("term_write", "termId", [](const Inputs& in) -> Result<Json> {
    // The termId read below is also the key this command is ordered by, so writes to one terminal
    // keep their sequence.
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(std::string data, in.text("data"));
    QV_CHECK(term_write(*ssh, term_id, data));
    return Json(nullptr);
  });
  table.add("term_resize", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(uint32_t cols, in.u32("cols"));
    QV_TRY(uint32_t rows, in.u32("rows"));
    QV_CHECK(term_resize(*ssh, term_id, cols, rows));
    return Json(nullptr);
  });
  table.add("term_close", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(std::string term_id, in.text("termId"));
    // Like the local close, this checks no result and answers null.
    term_close(*ssh, term_id);
    return Json(nullptr);
  });
}

}  // namespace qv
