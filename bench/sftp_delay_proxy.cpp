/*
 * Relays TCP connections from one loopback port to another, delivering each chunk a fixed time
 * after it was read. The constructor opens the listening socket and forks; the child accepts
 * connections until the destructor kills it, while the parent keeps the port number and the
 * child's pid. Each connection has two relay directions, each pairing a reading thread with a
 * writing thread over a queue.
 */
#include "sftp_delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace qvbench {

namespace {

using Clock = std::chrono::steady_clock;

// Links one direction's reader and writer; m guards q and done. Due times never decrease along q,
// as one reader stamps them with a steady clock plus a constant delay.
struct Pipe {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> q;
  bool done = false;
};

// Reads from `from`, queues with the time it is due, and a second thread writes it to `to` when
// due. Ends both directions' writes on end of stream.
void relay(int from, int to, std::chrono::microseconds delay) {
  pthread_setname_np(pthread_self(), "relay-in");
  auto pipe = std::make_shared<Pipe>();
  std::thread writer([pipe, to] {
    pthread_setname_np(pthread_self(), "relay-out");
    for (;;) {
      std::unique_lock lock(pipe->m);
      pipe->cv.wait(lock, [&] { return !pipe->q.empty() || pipe->done; });
      // An empty queue here means done is set, so chunks still queued at end of stream go out
      // before the shutdown.
      if (pipe->q.empty()) break;
      auto [due, data] = std::move(pipe->q.front());
      pipe->q.pop_front();
      lock.unlock();
      // Sleeping without the lock lets the reader keep queueing, so the delay adds latency but
      // doesn't add up: chunks read 1 ms apart fall due 1 ms apart.
      std::this_thread::sleep_until(due);
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = ::send(to, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::lock_guard lock(pipe->m);
    pipe->q.emplace_back(Clock::now() + delay, buf.substr(0, static_cast<size_t>(n)));
    pipe->cv.notify_one();
  }
  {
    std::lock_guard lock(pipe->m);
    pipe->done = true;
    pipe->cv.notify_one();
  }
  writer.join();
}

}  // namespace

// Halving in microseconds keeps fractions: a 5 ms round trip gives 2500 microseconds each way.
DelayProxy::DelayProxy(uint16_t target_port, std::chrono::milliseconds round_trip)
    : target_(target_port),
      one_way_(std::chrono::duration_cast<std::chrono::microseconds>(round_trip) / 2) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back before the fork, so the
  // parent knows it too.
  a.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The relay runs in a child process, so that its buffers and its CPU time are not counted as
  // the transfer's.
  pid_ = ::fork();
  if (pid_ == 0) {
    accept_loop();
    ::_exit(0);
  }
  ::close(listen_fd_);
}

DelayProxy::~DelayProxy() {
  // A failed fork leaves -1, and kill with -1 would signal every process this user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void DelayProxy::accept_loop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto delay = one_way_;
    // Connections live until either side closes; their threads are left to finish on their own.
    std::thread([client, server, delay] {
      // Both directions use both sockets, so neither is closed until both relays have returned.
      std::thread back([client, server, delay] { relay(server, client, delay); });
      relay(client, server, delay);
      back.join();
      ::close(client);
      ::close(server);
    }).detach();
  }
}

}  // namespace qvbench
