/*
 * Opens a transport, logs in, starts the session loop and probes the account, and registers the
 * connection only when all of that has worked, so a failed attempt leaves the connection id as it
 * was. When the transport fails over a host key, the error carries the fingerprint that the server
 * showed.
 */
#include "ssh/connect.hpp"

#include "ssh/auth.hpp"
#include "ssh/registry.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/transport.hpp"
#include "store/known_hosts.hpp"
#include "store/secrets.hpp"
#include "store/text_trim.hpp"

namespace qv {

namespace {

// Fills `into` with the stored secret; false when none is stored.
bool read_secret_into(std::optional<SecretText>& into, const std::string& id, SecretKind kind) {
  auto r = secret_get(id, kind);
  // A failed lookup counts as no stored secret, so it does not end the login; `into` stays
  // untouched.
  if (!r || !*r) return false;
  into.emplace(std::move(**r));
  return true;
}

}  // namespace

Json connect_info_json(const ConnectInfo& info) {
  Json j = Json::object();
  j["isRoot"] = info.is_root;
  j["home"] = info.home;
  j["fingerprint"] = info.fingerprint;
  return j;
}

// "0\n/root" gives root with home "/root"; "1000\n" has no second line, so home becomes "/". Only
// the first line is trimmed, since spaces can belong to a path.
ConnectInfo parse_probe(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    size_t nl = out.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(out);  // a last piece without a line feed, not empty here
      break;
    }
    std::string_view line = out.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    out.remove_prefix(nl + 1);
  }
  ConnectInfo info;
  info.is_root = !lines.empty() && trim_ascii_space(lines[0]) == "0";
  info.home = lines.size() >= 2 ? std::string(lines[1]) : std::string("/");
  return info;
}

Result<ConnectInfo> connect_server(SshState& state, const ServerStore& store,
                                   const std::string& conn_id, const ServerProfile& profile,
                                   LoopSettings settings) {
  const std::string host_key = known_host_key(profile.host, profile.port);
  HostKeyVerifier verifier;
  verifier.expected = store.lookup_known_host(host_key);

  auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
  auto live = open_transport(profile.host, profile.port, profile.username, verifier, deadline);
  if (!live) {
    AppError err = std::move(live).error();
    if (err.kind() != AppError::Kind::Ssh) return err;  // the deadline
    std::optional<std::string> seen;
    {
      std::lock_guard lock(verifier.seen->m);
      seen = verifier.seen->fingerprint;
    }
    if (!seen) return err;
    auto stored = store.lookup_known_host(host_key);
    // The key was the expected one, so the transport failed for another reason and its own error
    // stands.
    if (stored && *stored == *seen) return err;
    if (!stored) return AppError::msg("UNKNOWN_HOST_KEY:" + *seen);
    return AppError::msg("HOST_KEY_MISMATCH:" + *seen);
  }
  ConnectInfo info;
  {
    std::lock_guard lock(verifier.seen->m);
    info.fingerprint = verifier.seen->fingerprint.value_or("");
  }

  QV_CHECK(authenticate(live->session.get(), live->event.get(), profile));

  auto conn = std::make_shared<SshConnection>();
  // The login password stands in for a missing sudo secret only when the profile logs in by
  // password.
  if (!read_secret_into(conn->sudo_password, profile.id, SecretKind::Sudo) &&
      profile.auth_method == AuthMethod::Password) {
    read_secret_into(conn->sudo_password, profile.id, SecretKind::Password);
  }
  // Moves the transport into the loop, so the direct use of its session for the login has to come
  // before this. The probe below needs the handle set here.
  conn->handle = SessionLoop::start(std::move(*live), settings);

  QV_TRY(ExecOutput probe, run_remote_command(*conn, kProbeCommand, false));
  ConnectInfo parsed = parse_probe(probe.stdout_text);
  info.is_root = parsed.is_root;
  info.home = parsed.home;
  conn->is_root = info.is_root;

  std::shared_ptr<SshConnection> older = register_connection(state, conn_id, conn);
  // Disconnected only after the new connection has taken over the id.
  if (older) older->handle->disconnect();
  return info;
}

}  // namespace qv
