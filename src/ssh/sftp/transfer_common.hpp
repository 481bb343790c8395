#pragma once
// Pieces every transfer shares: the job registration that ends with the transfer, path joining
// and the check of names that a server lists.
#include <memory>
#include <string>
#include <string_view>

#include "lib/app_error.hpp"
#include "ssh/registry.hpp"

namespace qv {

// Registers the job id now and unregisters it on every way out.
class JobScope {
 public:
  JobScope(SshState& state, std::string job_id)
      : state_(state), id_(std::move(job_id)), flag_(register_job(state_, id_)) {}
  ~JobScope() { unregister_job(state_, id_); }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;
  bool cancelled() const { return flag_->cancelled(); }
  const std::shared_ptr<JobFlag>& flag() const { return flag_; }

 private:
  SshState& state_;
  std::string id_;
  std::shared_ptr<JobFlag> flag_;
};

inline AppError cancelled_error() {
  return AppError::msg("Cancelled");
}

// `dir` and `name` joined with one "/" (none added when `dir` already ends with one).
std::string join_remote(std::string_view dir, std::string_view name);

// A name from a directory listing is the server's word: one that could climb out of the folder
// it is joined to ("", ".", "..", or holding "/" or NUL) is refused.
Status check_listed_name(std::string_view name);

// True for the entries "." and ".." that listings carry.
inline bool is_dot_entry(std::string_view name) {
  return name == "." || name == "..";
}

}  // namespace qv
