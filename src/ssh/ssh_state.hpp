#pragma once
// The shared state of the SSH layer: connections, SSH terminals and jobs, each map under its own
// mutex, held only for one lookup, insertion, removal or scan and never across a network wait.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/flow_gate.hpp"
#include "ssh/job_flag.hpp"
#include "ssh/secret_text.hpp"
#include "ssh/session_loop.hpp"

namespace qv {

class SftpSession;

// One registered connection. Never changed after registration except for its SFTP slot; shared
// by the registry and every operation in flight.
struct SshConnection {
  std::shared_ptr<SessionLoop> handle;
  // What remote commands feed to sudo; read from the secret store once, at connect time, and
  // wiped when the connection goes.
  std::optional<SecretText> sudo_password;
  // The connection's SFTP session, opened and reused by the SFTP layer. Held while it is probed
  // or opened (by a task, so blocking there is allowed).
  std::mutex sftp_mutex;
  std::shared_ptr<SftpSession> sftp;
  bool is_root = false;
};

// An entry of the terminal map: the connection it runs on and the writing half of its channel.
// The terminal's output pump holds the same channel for reading, so the channel stays open while
// either of them has it; the pump also recognises its own entry by this pointer.
struct SshTerminal {
  std::string conn_id;
  std::shared_ptr<RemoteChannel> writer;
  // Paces the pump by the view's acknowledgements (null: unpaced); released when the view lets
  // the terminal go.
  std::shared_ptr<FlowGate> output;
};

struct SshState {
  std::mutex connections_mutex;
  std::map<std::string, std::shared_ptr<SshConnection>> connections;

  std::mutex terminals_mutex;
  std::map<std::string, SshTerminal> terminals;

  std::mutex jobs_mutex;
  std::map<std::string, std::shared_ptr<JobFlag>> jobs;
};

}  // namespace qv
