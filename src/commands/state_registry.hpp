#pragma once
// The three shared state objects, registered once by setup and lent to every command that names
// them. A second registration of a type keeps the first value.
#include <memory>
#include <mutex>

namespace qv {

struct ServerStore;
struct SshState;
struct LocalTermState;

class StateRegistry {
 public:
  void register_store(std::shared_ptr<ServerStore> s) { set(store_, std::move(s)); }
  void register_ssh(std::shared_ptr<SshState> s) { set(ssh_, std::move(s)); }
  void register_local(std::shared_ptr<LocalTermState> s) { set(local_, std::move(s)); }

  std::shared_ptr<ServerStore> store() const { return get(store_); }
  std::shared_ptr<SshState> ssh() const { return get(ssh_); }
  std::shared_ptr<LocalTermState> local() const { return get(local_); }

 private:
  template <typename T>
  void set(std::shared_ptr<T>& slot, std::shared_ptr<T> v) {
    std::lock_guard lock(m_);
    if (!slot) slot = std::move(v);
  }
  template <typename T>
  std::shared_ptr<T> get(const std::shared_ptr<T>& slot) const {
    std::lock_guard lock(m_);
    return slot;
  }
  mutable std::mutex m_;
  std::shared_ptr<ServerStore> store_;
  std::shared_ptr<SshState> ssh_;
  std::shared_ptr<LocalTermState> local_;
};

}  // namespace qv
