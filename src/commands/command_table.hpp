#pragma once
// The program's own commands: name, where each runs, and its body. Each subsystem adds its
// commands with a register_*_commands function (see commands/register.cpp).
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/inputs.hpp"
#include "lib/json.hpp"
#include "lib/task_pool.hpp"
#include "shell/command_message.hpp"

namespace qv {

// Main: inside the dispatcher call. Task: on a pool thread, concurrently with others. InOrder: on
// a pool thread, one at a time in the order the page called (catalogue changes, whose secret-store
// calls must not hold up the window and whose writes must not overtake each other); a command added
// with an ordering argument keeps that order only among calls with the same value of it (the
// keystrokes of one terminal).
enum class RunOn { Main, Task, InOrder };

class CommandTable {
 public:
  using Body = std::function<Result<Json>(const Inputs&)>;
  struct Entry {
    RunOn run_on;
    Body body;
    std::string order_by;  // for InOrder: the argument whose value names the line, or none
  };

  void add(std::string name, RunOn run_on, Body body);
  void add_in_order_by(std::string name, std::string argument, Body body);
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Everything a call needs besides the message itself.
struct Dispatcher {
  const CommandTable* table;
  const StateRegistry* states;
  TaskPool* pool;
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<EventHub> events;
};

// True when the name is one of the table's commands: it has then been run (main thread) or
// started (task) and will answer. False leaves the message untouched for the shell to answer.
bool dispatch_command(const Dispatcher& d, CommandMessage& msg);

// dispatch_command on `d`, as the bridge takes it.
CommandDispatch command_dispatch(Dispatcher d);

}  // namespace qv
