#pragma once
// A cancellable job for as long as a scope runs.
#include <memory>
#include <string>

#include "lib/app_error.hpp"
#include "ssh/job_flag.hpp"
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

// What a cancelled job answers.
inline AppError cancelled_error() {
  return AppError::msg("Cancelled");
}

}  // namespace qv
