#include "commands/command_table.hpp"

#include <cassert>

namespace qv {
namespace {

// A command that throws (a JSON value of an unexpected type, memory exhaustion) still answers
// once; on a worker the exception would end the process, on the main thread it would unwind
// through GLib's C frames.
Result<Json> run_body(const CommandTable::Body& body, const Inputs& in) {
  try {
    return body(in);
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(e.what());
  } catch (const std::exception& e) {
    return AppError::msg("Command " + in.command() + " failed: " + e.what());
  } catch (...) {
    return AppError::msg("Command " + in.command() + " failed");
  }
}

}  // namespace

void CommandTable::add(std::string name, RunOn run_on, Body body) {
  [[maybe_unused]] bool inserted =
      entries_.emplace(std::move(name), Entry{run_on, std::move(body), {}}).second;
  assert(inserted && "command registered twice");
}

void CommandTable::add_in_order_by(std::string name, std::string argument, Body body) {
  [[maybe_unused]] bool inserted =
      entries_.emplace(std::move(name), Entry{RunOn::InOrder, std::move(body), std::move(argument)})
          .second;
  assert(inserted && "command registered twice");
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

bool dispatch_command(const Dispatcher& d, CommandMessage& msg) {
  const CommandTable::Entry* entry = d.table->find(msg.name);
  if (!entry) return false;
  // A command's answer never overtakes what it sent on its own channels.
  msg.reply.order_after(channel_markers(msg.args));
  if (entry->run_on == RunOn::Main) {
    Inputs in(std::move(msg.name), std::move(msg.args), *d.states, d.outbox, d.events);
    msg.reply.finish(run_body(entry->body, in));
    return true;
  }
  std::string line;
  if (!entry->order_by.empty()) {
    // Calls without a usable value share one line of their own, which keeps them ordered too.
    auto it = msg.args.is_object() ? msg.args.find(entry->order_by) : msg.args.end();
    line = entry->order_by + "=" +
           (it != msg.args.end() && it->is_string() ? it->get<std::string>() : "");
  }
  // The task owns its inputs and reply; a shared box lets std::function copy the closure.
  struct Job {
    Inputs in;
    Reply reply;
  };
  auto job = std::make_shared<Job>(
      Job{Inputs(std::move(msg.name), std::move(msg.args), *d.states, d.outbox, d.events),
          std::move(msg.reply)});
  auto run = [job, body = entry->body] { job->reply.finish(run_body(body, job->in)); };
  if (entry->run_on == RunOn::InOrder)
    d.pool->spawn_in_order(line, std::move(run));
  else
    d.pool->spawn(std::move(run));
  return true;
}

CommandDispatch command_dispatch(Dispatcher d) {
  return [d = std::move(d)](CommandMessage& msg) { return dispatch_command(d, msg); };
}

}  // namespace qv
