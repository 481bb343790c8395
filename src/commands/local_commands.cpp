/*
 * Binds the page's commands for terminals on this machine to the local_term functions. Each
 * handler looks up the shared terminal state and decodes its arguments before it acts, so a
 * missing or mistyped argument ends the call before a terminal is touched. Opening also wires
 * output back to the page; after that, termId ties writes, resizes and the close to that terminal.
 */
#include <nlohmann/json.hpp>

#include "commands/page_output.hpp"
#include "commands/register.hpp"
#include "local/local_terms.hpp"

namespace qv {

using nlohmann::json;

void register_local_commands(CommandTable& table) {
  table.add("local_term_open", RunOn::Task, [](const Inputs& in) -> Result<json> {
    QV_TRY(auto local, in.local());
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(uint32_t cols, in.u32("cols"));
    QV_TRY(uint32_t rows, in.u32("rows"));
    QV_TRY(Channel on_data, in.channel("onData"));
    // The shared_ptr itself is passed here, where the other handlers lend *local for one call.
    // Pacing comes before wiring, so the gate in the output belongs to the paced channel.
    QV_CHECK(local_term_open(
        local, term_id, cols, rows,
        term_output_to_page(on_data.paced(kViewOutputMarks), in.events(), term_id)));
    return json(nullptr);
  });
  // Keystrokes reach the shell in the order they were typed.
  table.add_in_order_by("local_term_write", "termId", [](const Inputs& in) -> Result<json> {
    QV_TRY(auto local, in.local());
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(std::string data, in.text("data"));
    QV_CHECK(local_term_write(*local, term_id, data));
    return json(nullptr);
  });
  table.add("local_term_resize", RunOn::Task, [](const Inputs& in) -> Result<json> {
    QV_TRY(auto local, in.local());
    QV_TRY(std::string term_id, in.text("termId"));
    QV_TRY(uint32_t cols, in.u32("cols"));
    QV_TRY(uint32_t rows, in.u32("rows"));
    QV_CHECK(local_term_resize(*local, term_id, cols, rows));
    return json(nullptr);
  });
  table.add("local_term_close", RunOn::Task, [](const Inputs& in) -> Result<json> {
    QV_TRY(auto local, in.local());
    QV_TRY(std::string term_id, in.text("termId"));
    // No status is checked here, so once the arguments decode the answer is null.
    local_term_close(*local, term_id);
    return json(nullptr);
  });
}

}  // namespace qv
