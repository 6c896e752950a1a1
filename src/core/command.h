// What a command answers, what it is given, and the channels through which
// long commands report progress to the page.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace tarnfeld {

struct Db;
struct Inner;
struct AccountState;
struct Pending;

// One answer to one page call: the result, or the failure value, each as
// one JSON text (a failure is usually a JSON string holding the message).
struct Reply {
  bool ok = true;
  std::string json = "null";
  // When not empty, `json` holds the answer in pieces, each its own raw
  // deflate stream (deflate_pieces), which the page inflates apart and reads
  // as they come. The list names each stream's length in order, joined with
  // ",": the first stream is the answer with some of its array members left
  // empty; each later item is "<member>:<length>", a stream holding a JSON
  // array whose elements continue that member of the first, in order.
  std::string pieces;
  // When the answer was made, stage by stage, for the benchmarks: "name=us"
  // items joined with ",", each in whole microseconds on the wall clock
  // (wall_clock_ms).
  std::string stages;

  static Reply success(std::string json_text) { return made(true, std::move(json_text)); }
  static Reply null_success() { return made(true, "null"); }
  static Reply failure(std::string_view message) { return made(false, json_quote(message)); }
  static Reply failure_value(std::string json_text) { return made(false, std::move(json_text)); }
  template <class T>
  static Reply from(const Result<T>& r, std::string (*to_json)(const T&)) {
    return r.ok() ? success(to_json(r.value())) : failure(r.error());
  }

 private:
  static Reply made(bool ok, std::string json_text) {
    Reply reply;
    reply.ok = ok;
    reply.json = std::move(json_text);
    return reply;
  }
};

// Milliseconds since the epoch on the system clock, the clock the page's
// performance.timeOrigin counts from: the stages of an answer are stamped in
// it so that the page can place them on its own timeline.
inline double wall_clock_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Appends one stage, stamped now in microseconds, to a list of stages.
inline void add_stage(std::string& stages, std::string_view name) {
  if (!stages.empty()) stages += ',';
  stages += name;
  stages += '=';
  stages += std::to_string(static_cast<long long>(wall_clock_ms() * 1000));
}

// Answers one page call exactly once, from any thread.
using Responder = std::function<void(Reply)>;

// The failure text of a call to a command that does not exist.
inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// A channel made by the page: each message is one JSON text, delivered in
// order. Sending is safe from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string json_text) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

// What commands may ask of the running application. The shell implements
// it; tests give a fake.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Pushes an event with a JSON payload to the page (on the main thread).
  virtual void emit(std::string_view event, std::string json_text) = 0;
  // Turns the page's channel argument into a channel, or fails with the
  // reader's reason when the value is not a channel.
  virtual Result<ChannelPtr> open_channel(const Json& value) = 0;
  // Replaces the running program with the installed binary; does not return.
  virtual void restart() = 0;
};

// The managed states handed to every command body.
struct CommandContext {
  Db& db;
  std::shared_ptr<Inner> state;
  AccountState& account;
  Pending& pending;
  AppHandle& app;
};

// A command body reads its own arguments from `args` (a JSON object) and
// answers exactly once by returning.
using CommandBody = Reply (*)(CommandContext& ctx, const Json& args);

// "invalid args `{key}` for command `{command}`: {reason}"
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

// "command {command} missing required key {key}": an argument that the page
// did not send at all.
inline std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// The answer to an argument `key` of `command` that did not read: the
// missing-key form when the page did not send the key at all, else the
// invalid-args form with the reader's `reason`. Every command answers an
// unreadable argument through this, so the page meets one form.
inline std::string argument_error(const Json& args, std::string_view command, std::string_view key,
                                  std::string_view reason) {
  if (!args.is_object() || !args.contains(std::string(key))) return missing_key(command, key);
  return invalid_args(key, command, reason);
}

}  // namespace tarnfeld
