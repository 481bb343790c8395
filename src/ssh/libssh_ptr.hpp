/*
 * Each deleter pairs a libssh handle type with its matching free call, so a unique_ptr releases
 * the handle on every way out of a scope; an empty pointer calls no deleter, and release() hands
 * ownership back.
 */
#pragma once
// RAII owners for libssh handles.
#include <libssh/libssh.h>

#include <memory>

namespace qv {

struct SshSessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionFree>;

struct SshKeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFree>;

struct SshEventFree {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
using SshEventPtr = std::unique_ptr<ssh_event_struct, SshEventFree>;

struct SshStringFree {
  void operator()(ssh_string s) const { ssh_string_free(s); }
};
using SshStringPtr = std::unique_ptr<ssh_string_struct, SshStringFree>;

}  // namespace qv
