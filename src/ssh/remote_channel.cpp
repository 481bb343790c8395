// The handle of one session channel: every call is an operation that the loop runs in order.
#include <condition_variable>
#include <mutex>
#include <optional>

#include "ssh/secret_text.hpp"
#include "ssh/session_loop.hpp"
#include "ssh/session_loop_core.hpp"

namespace qv {

// What write_queued() has handed the loop and not yet seen sent.
struct WriteQueue {
  std::mutex m;
  std::condition_variable cv;
  size_t queued = 0;
  std::optional<AppError> failure;
};

RemoteChannel::RemoteChannel(std::shared_ptr<LoopCore> core, uint64_t id,
                             std::shared_ptr<ChannelInbox> inbox)
    : core_(std::move(core)),
      id_(id),
      inbox_(std::move(inbox)),
      queue_(std::make_shared<WriteQueue>()) {}

RemoteChannel::~RemoteChannel() {
  LoopCore* raw = core_.get();
  uint64_t id = id_;
  core_->post([raw, id] {
    auto it = raw->channels.find(id);
    if (it == raw->channels.end()) return;
    raw->fail_ops(*it->second, AppError::ssh("Channel released"));
    raw->free_channel(*it->second);
    raw->channels.erase(it);
  });
}

namespace {

// Hands the operation to the loop, which runs it behind the channel's earlier ones.
bool post_op(LoopCore& core, uint64_t id, std::unique_ptr<ChannelOp> op) {
  LoopCore* raw = &core;
  auto holder = std::make_shared<std::unique_ptr<ChannelOp>>(std::move(op));
  return core.post([raw, id, holder] {
    std::unique_ptr<ChannelOp> op = std::move(*holder);
    auto it = raw->channels.find(id);
    if (raw->ended.load() || it == raw->channels.end() || !it->second->channel) {
      op->finish_all(raw->ended.load() ? raw->error() : AppError::ssh("Channel is closed"));
      return;
    }
    if (it->second->remote_closed || it->second->local_closed) {
      op->finish_all(AppError::ssh("Remote channel is closed"));
      return;
    }
    it->second->ops.push_back(std::move(op));
    raw->pump(*it->second);
  });
}

}  // namespace

Status RemoteChannel::submit(int kind, std::function<int(ssh_channel)> step, Wait wait) {
  auto op = std::make_unique<ChannelOp>();
  op->kind = static_cast<OpKind>(kind);
  op->step = std::move(step);
  op->wants_reply = wait == Wait::Reply;
  auto sent = op->sent.get_future();
  std::future<Status> reply;
  if (op->wants_reply) reply = op->reply.get_future();
  if (!post_op(*core_, id_, std::move(op))) return core_->error();
  Status st = sent.get();
  if (!st || wait == Wait::Sent) return st;
  return reply.get();
}

Status RemoteChannel::exec(const std::string& command) {
  return submit(
      kRequest, [command](ssh_channel ch) { return ssh_channel_request_exec(ch, command.c_str()); },
      Wait::Sent);
}

Status RemoteChannel::env(const std::string& name, const std::string& value) {
  return submit(
      kRequest,
      [name, value](ssh_channel ch) {
        return ssh_channel_request_env(ch, name.c_str(), value.c_str());
      },
      Wait::Reply);
}

Status RemoteChannel::request_pty(const std::string& term, uint32_t cols, uint32_t rows) {
  return submit(
      kRequest,
      [term, cols, rows](ssh_channel ch) {
        return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols),
                                            static_cast<int>(rows));
      },
      Wait::Reply);
}

Status RemoteChannel::shell() {
  return submit(
      kRequest, [](ssh_channel ch) { return ssh_channel_request_shell(ch); }, Wait::Reply);
}

Status RemoteChannel::subsystem(const std::string& name) {
  return submit(
      kRequest, [name](ssh_channel ch) { return ssh_channel_request_subsystem(ch, name.c_str()); },
      Wait::Reply);
}

Status RemoteChannel::window_change(uint32_t cols, uint32_t rows) {
  return submit(
      kRequest,
      [cols, rows](ssh_channel ch) {
        return ssh_channel_change_pty_size(ch, static_cast<int>(cols), static_cast<int>(rows));
      },
      Wait::Sent);
}

Status RemoteChannel::signal(const std::string& name) {
  return submit(
      kRequest,
      [name](ssh_channel ch) { return ssh_channel_request_send_signal(ch, name.c_str()); },
      Wait::Sent);
}

namespace {

// A step that gives libssh the bytes as far as the server's window lets it.
std::function<int(ssh_channel)> write_step(std::shared_ptr<const std::string> data) {
  auto offset = std::make_shared<size_t>(0);
  return [data = std::move(data), offset](ssh_channel ch) {
    while (*offset < data->size()) {
      size_t left = data->size() - *offset;
      uint32_t chunk = left > 0x100000 ? 0x100000 : static_cast<uint32_t>(left);
      int n = ssh_channel_write(ch, data->data() + *offset, chunk);
      if (n < 0) return SSH_ERROR;
      if (n == 0) return SSH_AGAIN;
      *offset += static_cast<size_t>(n);
    }
    return SSH_OK;
  };
}

}  // namespace

Status RemoteChannel::write(std::string_view bytes) {
  // What goes this way is small and may be secret (a sudo password, keys typed in a terminal):
  // the copy is wiped once sent.
  auto copy = std::make_shared<SecretText>(bytes, "");
  return submit(kStream, write_step(std::shared_ptr<const std::string>(copy, &copy->value)),
                Wait::Sent);
}

Status RemoteChannel::write_queued(std::string bytes) {
  const size_t size = bytes.size();
  {
    std::unique_lock lock(queue_->m);
    // One write always goes, however large, so that a big packet cannot wait for ever.
    queue_->cv.wait(lock, [&] {
      return queue_->failure || queue_->queued == 0 || queue_->queued + size <= kQueuedWriteLimit;
    });
    if (queue_->failure) return *queue_->failure;
    queue_->queued += size;
  }
  auto op = std::make_unique<ChannelOp>();
  op->kind = kStream;
  op->step = write_step(std::make_shared<const std::string>(std::move(bytes)));
  op->on_sent = [q = queue_, size](const Status& st) {
    std::lock_guard lock(q->m);
    q->queued -= size;
    if (!st && !q->failure) q->failure = st.error();
    q->cv.notify_all();
  };
  // An operation the loop refused is dropped, and dropping it has already given its bytes back.
  if (!post_op(*core_, id_, std::move(op))) return core_->error();
  return ok_status();
}

Status RemoteChannel::eof() {
  return submit(
      kStream, [](ssh_channel ch) { return ssh_channel_send_eof(ch); }, Wait::Sent);
}

Status RemoteChannel::close() {
  return submit(
      kClose, [](ssh_channel ch) { return ssh_channel_close(ch); }, Wait::Sent);
}

ChannelEvent RemoteChannel::next() {
  return inbox_->next();
}

std::optional<ChannelEvent> RemoteChannel::next_unless(const std::function<bool()>& stop) {
  return inbox_->next_unless(stop);
}

void RemoteChannel::wake() {
  inbox_->wake();
}

}  // namespace qv
