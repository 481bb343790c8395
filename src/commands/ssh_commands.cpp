// Commands of the SSH layer: connections, remote commands and jobs.
#include "commands/register.hpp"
#include "ssh/connect.hpp"
#include "ssh/exec_stream.hpp"
#include "ssh/port_test.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "store/server_store.hpp"

namespace qv {

void register_ssh_commands(CommandTable& table) {
  // The page names a server by id and chooses the connection id itself. The profile is looked up
  // in the store first, so a failed lookup returns before connect_server is called.
  table.add("ssh_connect", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string server_id, in.text("serverId"));
    QV_TRY(auto store, in.store());
    QV_TRY(auto ssh, in.ssh());
    QV_TRY(ServerProfile profile, store->find_server(server_id));
    QV_TRY(ConnectInfo info, connect_server(*ssh, *store, conn_id, profile));
    return connect_info_json(info);
  });

  table.add("ssh_test_port", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string server_id, in.text("serverId"));
    // u16 bounds the port to 0 through 65535; a value such as 70000 fails as an argument error and
    // no test is started.
    QV_TRY(uint16_t port, in.u16("port"));
    QV_TRY(auto store, in.store());
    QV_TRY(auto ssh, in.ssh());
    QV_CHECK(test_port(*ssh, *store, server_id, port));
    return Json(nullptr);
  });

  table.add("ssh_disconnect", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(auto ssh, in.ssh());
    // Nothing is returned to check, so the page gets null once the arguments and the state are
    // there.
    close_connection(*ssh, conn_id);
    return Json(nullptr);
  });

  table.add("ssh_is_connected", RunOn::Main, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(auto ssh, in.ssh());
    return Json(is_connected(*ssh, conn_id));
  });

  table.add("ssh_exec", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string cmd, in.text("cmd"));
    QV_TRY(bool sudo, in.opt_bool("sudo"));
    // A periodic probe skips its turn at the server's session limit instead of queueing.
    QV_TRY(bool probe, in.opt_bool("probe"));
    QV_TRY(auto ssh, in.ssh());
    // The probe flag changes only the channel use; the command, the sudo flag and the form of the
    // answer are the same for both.
    QV_TRY(ExecOutput out, exec_on_connection(*ssh, conn_id, cmd, sudo,
                                              probe ? ChannelUse::Brief : ChannelUse::Command));
    return exec_output_json(out);
  });

  table.add("ssh_exec_stream", RunOn::Task, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string conn_id, in.text("connId"));
    QV_TRY(std::string job_id, in.text("jobId"));
    QV_TRY(std::string cmd, in.text("cmd"));
    QV_TRY(bool sudo, in.opt_bool("sudo"));
    QV_TRY(Channel raw, in.channel("onData"));
    QV_TRY(auto ssh, in.ssh());
    // Bytes and gate must both come from this paced copy. Sending on raw while handing over
    // on_data's gate would separate the output from the pacing meant to hold it back.
    Channel on_data = raw.paced(kViewOutputMarks);
    // The callback borrows on_data by reference, so it is valid only while this handler runs;
    // exec_stream must not keep it after returning. Terminal output, which outlives its open call,
    // captures the channel by value instead.
    QV_TRY(int32_t code,
           exec_stream(
               *ssh, conn_id, job_id, cmd, sudo,
               [&](std::string_view chunk) { on_data.send_bytes(chunk); }, on_data.gate()));
    // Whatever code comes back is a successful answer, nonzero ones included; the call fails only
    // when exec_stream returns an AppError.
    return Json(code);
  });

  // The job id alone selects what to cancel; no connection id is needed. The outcome is not
  // reported.
  table.add("job_cancel", RunOn::Main, [](const Inputs& in) -> Result<Json> {
    QV_TRY(std::string job_id, in.text("jobId"));
    QV_TRY(auto ssh, in.ssh());
    cancel_job(*ssh, job_id);
    return Json(nullptr);
  });
}

}  // namespace qv
