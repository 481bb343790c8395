#include "ssh/auth.hpp"

#include <unistd.h>

#include "ssh/agent_client.hpp"
#include "ssh/private_key.hpp"
#include "ssh/secret_text.hpp"
#include "ssh/transport.hpp"
#include "store/secrets.hpp"

namespace qv {

namespace {

AppError failed() {
  return AppError::msg("Authentication failed");
}

AppError session_error(ssh_session s) {
  const char* text = ssh_get_error(s);
  return AppError::ssh(text && *text ? text : "Authentication request failed");
}

std::optional<std::string> read_secret(const std::string& server_id, SecretKind kind) {
  auto r = secret_get(server_id, kind);
  if (!r) return std::nullopt;  // a failing store counts as no secret
  return std::move(*r);
}

Status keyboard_interactive(ssh_session s, ssh_event ev, const std::string& user,
                            const std::string& password) {
  int rc = drive(ev, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, user.c_str(), ""); });
  for (int answered = 0;; ++answered) {
    switch (rc) {
      case SSH_AUTH_SUCCESS:
        return ok_status();
      case SSH_AUTH_DENIED:
      case SSH_AUTH_PARTIAL:
        return failed();
      case SSH_AUTH_INFO:
        break;
      default:
        return session_error(s);
    }
    // A server still asking after the last allowed answer has not let us in. (Its verdict on
    // that last answer was examined above: an acceptance there is a success.)
    if (answered == kKbdInteractiveRounds) return failed();
    int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0) {
        return session_error(s);
      }
    }
    rc = drive(ev, SSH_AUTH_AGAIN, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
  }
}

Status by_password(ssh_session s, ssh_event ev, const ServerProfile& p) {
  auto stored = read_secret(p.id, SecretKind::Password);
  if (!stored) return AppError::msg("No password saved for this server");
  SecretText password(std::move(*stored));
  int rc = drive(ev, SSH_AUTH_AGAIN, [&] {
    return ssh_userauth_password(s, p.username.c_str(), password.value.c_str());
  });
  if (rc == SSH_AUTH_SUCCESS) return ok_status();
  // Refused (or no verdict): the same password over keyboard-interactive, which is how servers
  // that turn the password method off still take passwords through PAM.
  return keyboard_interactive(s, ev, p.username, password.value);
}

Status by_key(ssh_session s, ssh_event ev, const ServerProfile& p) {
  if (!p.key_path) return AppError::msg("No private key file configured");
  SecretText passphrase(read_secret(p.id, SecretKind::Passphrase).value_or(""));
  auto key = load_private_key(expand_key_path(*p.key_path), passphrase.value);
  if (!key) {
    const AppError& e = key.error();
    std::string why = e.kind() == AppError::Kind::Io ? e.source_text() : e.display();
    return AppError::msg("Could not load private key (" + why +
                         "). If the key is encrypted, set its passphrase.");
  }
  // libssh signs RSA keys with the best hash of the server's server-sig-algs (rsa-sha2-512,
  // rsa-sha2-256), else ssh-rsa, which the accepted key types allow.
  int rc = drive(ev, SSH_AUTH_AGAIN,
                 [&] { return ssh_userauth_publickey(s, p.username.c_str(), key->get()); });
  if (rc == SSH_AUTH_SUCCESS) return ok_status();
  if (rc == SSH_AUTH_ERROR) return session_error(s);
  return failed();
}

Status by_agent(ssh_session s, ssh_event ev, const ServerProfile& p) {
  QV_TRY(UniqueFd agent, connect_agent());
  QV_TRY(auto identities, list_agent_identities(agent.get()));
  if (identities.empty()) return AppError::msg("SSH agent has no keys loaded");
  // libssh offers the agent's identities in the agent's order and has the agent sign; it owns
  // (and closes) a copy of our connection.
  int copy = ::dup(agent.get());
  if (copy < 0 || ssh_set_agent_socket(s, copy) != SSH_OK) {
    if (copy >= 0) ::close(copy);
    return AppError::msg("Could not reach SSH agent: could not hand over the agent connection");
  }
  int rc = drive(ev, SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(s, p.username.c_str()); });
  if (rc == SSH_AUTH_SUCCESS) return ok_status();
  return failed();
}

}  // namespace

Status authenticate(ssh_session session, ssh_event event, const ServerProfile& profile) {
  switch (profile.auth_method) {
    case AuthMethod::Password:
      return by_password(session, event, profile);
    case AuthMethod::Key:
      return by_key(session, event, profile);
    case AuthMethod::Agent:
      return by_agent(session, event, profile);
  }
  return failed();
}

}  // namespace qv
