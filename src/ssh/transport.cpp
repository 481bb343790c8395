/*
 * Opens an SSH session up to, but not including, authentication. The TCP socket is connected first
 * and given to a configured libssh session, whose handshake is then driven by polling under the
 * same deadline. The host key is checked before the session is returned, so a caller gets one only
 * if the key matched the expected fingerprint.
 */
#include "ssh/transport.hpp"

#include "ssh/fingerprint.hpp"
#include "ssh/tcp_connect.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// The client's offers, in order of preference (what libssh 0.10 implements of them).
constexpr const char* kKeyExchange =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
// Used both for the host keys accepted from the server and for the signature types of the user's
// own keys. The SHA-1 based ssh-rsa comes last, as a fallback for old servers.
constexpr const char* kKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
// The first client entry the server also supports wins, so compression is used only with a server
// that does not offer "none".
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";

// The text belongs to the session, so call this while `s` is alive. `fallback` covers a missing or
// empty text.
AppError session_error(ssh_session s, const char* fallback) {
  const char* text = ssh_get_error(s);
  return AppError::ssh(text && *text ? text : fallback);
}

Status configure(ssh_session s, const std::string& host, uint16_t port,
                 const std::string& username) {
  int no = 0;
  // libssh reads the port through an unsigned int pointer; passing the address of the 16-bit value
  // would make it read past the end.
  unsigned int port_value = port;
  // New keys are negotiated after 1 GiB (2^30 bytes) or one hour.
  uint64_t rekey_bytes = 1ULL << 30;
  uint32_t rekey_seconds = 3600;
  // Neither ~/.ssh/config nor /etc/ssh/ssh_config (no ProxyCommand, no host aliases), and no
  // known_hosts file: the user's file would reorder the host-key types, and trust is ours.
  bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_USER, username.c_str()) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kKeyTypes) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kKeyTypes) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, kCompression) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, kCompression) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
            ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
  // The chain stops at the first option refused, so the session's error text is about that one.
  if (!ok) return session_error(s, "Invalid SSH option");
  return ok_status();
}

}  // namespace

// A key whose fingerprint can't be computed is refused and leaves `seen` unchanged.
bool HostKeyVerifier::verify(ssh_key presented) {
  Result<std::string> fp = key_fingerprint(presented);
  if (!fp) return false;
  {
    std::lock_guard lock(seen->m);
    seen->fingerprint = *fp;
  }
  // With no expected fingerprint the key is refused as well, but it has been recorded above, so
  // the caller can still learn what the server presented.
  return expected && *expected == *fp;
}

Result<LiveSession> open_transport(const std::string& host, uint16_t port,
                                   const std::string& username, HostKeyVerifier& verifier,
                                   Clock::time_point deadline) {
  QV_TRY(UniqueFd fd, tcp_connect(host, port, deadline));
  SshSessionPtr session(ssh_new());
  if (!session) return AppError::ssh("Could not create an SSH session");
  ssh_session s = session.get();
  QV_CHECK(configure(s, host, port, username));
  socket_t raw = fd.get();
  if (ssh_options_set(s, SSH_OPTIONS_FD, &raw) != SSH_OK) {
    return session_error(s, "Invalid SSH option");
  }
  // Makes ssh_connect return SSH_AGAIN instead of waiting, which lets the loop below enforce the
  // deadline.
  ssh_set_blocking(s, 0);
  // Declared after the session, so an early return destroys the event first, while the session
  // added to it still exists.
  SshEventPtr event(ssh_event_new());
  if (!event) return AppError::ssh("Could not create an SSH event");
  // From the first ssh_connect on, libssh closes the socket when it is done with it.
  fd.release();
  for (;;) {
    int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc == SSH_ERROR) return session_error(s, "Handshake failed");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return AppError::msg("Connection timed out");
    // The session's socket exists once ssh_connect has run; adding it again moves nothing.
    ssh_event_add_session(event.get(), s);
    // A poll error alone does not end the handshake: unless the session is marked closed, the next
    // ssh_connect decides. The added millisecond makes up for the cast's rounding down.
    if (ssh_event_dopoll(event.get(), static_cast<int>(left.count()) + 1) == SSH_ERROR &&
        (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
      return session_error(s, "Connection closed during the handshake");
    }
  }
  ssh_key key_raw = nullptr;
  // The key is known only once the handshake is complete. The call hands over a reference, which
  // SshKeyPtr then releases on every path.
  if (ssh_get_server_publickey(s, &key_raw) != SSH_OK || !key_raw) {
    return session_error(s, "The server presented no host key");
  }
  SshKeyPtr key(key_raw);
  // Returning here destroys the session before any authentication was tried, so no credentials
  // reach a server whose key was refused.
  if (!verifier.verify(key.get())) return AppError::ssh("Host key verification failed");
  return LiveSession{std::move(session), std::move(event)};
}

}  // namespace qv
