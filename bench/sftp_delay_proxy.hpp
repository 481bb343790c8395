#pragma once
// A TCP relay on 127.0.0.1 that holds every chunk for half the round-trip time in each
// direction, standing in for netem (which this kernel lacks). It runs in a child process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace qvbench {

class DelayProxy {
 public:
  DelayProxy(uint16_t target_port, std::chrono::milliseconds round_trip);
  ~DelayProxy();
  uint16_t port() const { return port_; }

 private:
  void accept_loop();
  uint16_t target_;
  std::chrono::microseconds one_way_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qvbench
