#include "ssh/registry.hpp"

namespace qv {

Result<std::shared_ptr<SshConnection>> get_connection(SshState& state, const std::string& conn_id) {
  std::lock_guard lock(state.connections_mutex);
  auto it = state.connections.find(conn_id);
  if (it == state.connections.end()) return AppError::msg("Not connected");
  return it->second;
}

std::shared_ptr<SshConnection> register_connection(SshState& state, const std::string& conn_id,
                                                   std::shared_ptr<SshConnection> conn) {
  std::lock_guard lock(state.connections_mutex);
  auto& slot = state.connections[conn_id];
  std::swap(slot, conn);
  return conn;
}

void close_connection(SshState& state, const std::string& conn_id) {
  std::shared_ptr<SshConnection> removed;
  {
    std::lock_guard lock(state.connections_mutex);
    auto it = state.connections.find(conn_id);
    if (it != state.connections.end()) {
      removed = std::move(it->second);
      state.connections.erase(it);
    }
  }
  {
    std::lock_guard lock(state.terminals_mutex);
    std::erase_if(state.terminals, [&](const auto& kv) { return kv.second.conn_id == conn_id; });
  }
  if (removed) removed->handle->disconnect();
}

bool is_connected(SshState& state, const std::string& conn_id) {
  std::lock_guard lock(state.connections_mutex);
  auto it = state.connections.find(conn_id);
  return it != state.connections.end() && !it->second->handle->ended();
}

std::shared_ptr<JobFlag> register_job(SshState& state, const std::string& job_id) {
  auto flag = std::make_shared<JobFlag>();
  std::shared_ptr<JobFlag> old;
  {
    std::lock_guard lock(state.jobs_mutex);
    auto& slot = state.jobs[job_id];
    old = std::move(slot);
    slot = flag;
  }
  return flag;
}

void unregister_job(SshState& state, const std::string& job_id) {
  std::shared_ptr<JobFlag> old;
  std::lock_guard lock(state.jobs_mutex);
  auto it = state.jobs.find(job_id);
  if (it == state.jobs.end()) return;
  old = std::move(it->second);
  state.jobs.erase(it);
}

void cancel_job(SshState& state, const std::string& job_id) {
  std::lock_guard lock(state.jobs_mutex);
  auto it = state.jobs.find(job_id);
  if (it != state.jobs.end()) it->second->cancel();
}

}  // namespace qv
