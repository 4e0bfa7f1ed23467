#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "base/json_read.hpp"

namespace razoriv {

enum class RunMode { main_thread, async_task };

struct Command {
  std::string_view name;
  RunMode mode;
  std::vector<std::string_view> arg_keys;
  // Converts the arguments in key order, then runs the command.
  std::function<Result<ordered_json>(const json& args, Context&)> run;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);
const Command* find_command(std::span<const Command> table, std::string_view name);
std::string command_not_found(std::string_view name);

// Runs one command where it is called. A fault that throws out of a
// command's code (a thread the system refuses, a JSON type error) becomes the
// failure "command {name} failed: {what}" and a launcher log line, so that no
// caller lets an exception loose in the GUI loop or on a worker thread.
[[nodiscard]] Result<ordered_json> run_command(const Command& command, const json& args, Context& context) noexcept;

// Runs any command where it is called, whatever its mode: the command-line
// tool's way, and the unit tests'.
[[nodiscard]] Result<ordered_json> dispatch_here(std::string_view name, const json& args, Context& context);

namespace detail {

template <typename T>
[[nodiscard]] Result<T> convert_arg(const json& args, std::string_view key, std::string_view command) {
  auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
  }
  auto value = read_value<T>(*it);
  if (!value) return fail(prefix + value.error());
  return value;
}

template <typename... A, std::size_t... I>
[[nodiscard]] Result<ordered_json> convert_and_call(Result<ordered_json> (*fn)(Context&, const A&...),
                                      [[maybe_unused]] const std::array<std::string_view, sizeof...(A)>& keys,
                                      [[maybe_unused]] std::string_view name,
                                      [[maybe_unused]] const json& args, Context& context,
                                      std::index_sequence<I...>) {
  std::tuple<std::optional<A>...> values;
  std::optional<std::string> error;
  (
      [&] {
        if (error) return;
        auto converted = convert_arg<A>(args, keys[I], name);
        if (converted) {
          std::get<I>(values) = std::move(*converted);
        } else {
          error = converted.error();
        }
      }(),
      ...);
  if (error) return fail(*error);
  return fn(context, *std::get<I>(values)...);
}

}  // namespace detail

template <typename... A>
Command make_command(std::string_view name, RunMode mode, std::array<std::string_view, sizeof...(A)> keys,
                     Result<ordered_json> (*fn)(Context&, const A&...)) {
  return Command{
      .name = name,
      .mode = mode,
      .arg_keys = {keys.begin(), keys.end()},
      .run = [=](const json& args, Context& context) {
        return detail::convert_and_call<A...>(fn, keys, name, args, context, std::index_sequence_for<A...>{});
      },
  };
}

}  // namespace razoriv
