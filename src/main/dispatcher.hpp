#pragma once
// The command handler given to the shell: answers "is_unbranded" at once and turns each of
// the five other commands into a task on its own thread that decodes the call's arguments,
// runs the command body and answers the page exactly once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

namespace kolvane::host {

// The command bodies as the tasks call them. The two list commands give their answer already
// written as JSON text; main binds the real bodies with their writers.
struct CommandBodies {
  std::function<Result<std::string>(const AppState&)> list_products;
  std::function<Result<std::string>(const AppState&, const AppHandle&, std::string product_id)>
      get_versions;
  std::function<Result<std::string>(const AppHandle&, std::string product_id,
                                    std::optional<std::string> file, const AppState&)>
      install_and_launch;
  std::function<Result<void>(const AppHandle&, std::string product_id)> open_product_folder;
  std::function<Result<void>(std::string url)> open_url;
};

// `state` is null only when it was never registered; the commands that need it then fail.
shell::Handler make_dispatcher(CommandBodies bodies, std::shared_ptr<const AppState> state,
                               AppHandle app);

// Command tasks started and not yet answered, process-wide.
int tasks_in_flight();

// The reader's words for a JSON value of the wrong kind: "integer `5`", "boolean `true`",
// "null", "sequence", "map", "floating point `1.5`", "string \"x\"".
std::string describe_json_value(const nlohmann::json& value);

// A text argument under `key`: the decoded text, or the call's failure text.
Result<std::string> required_text(const nlohmann::json& args, std::string_view command,
                                  std::string_view key);
Result<std::optional<std::string>> optional_text(const nlohmann::json& args,
                                                 std::string_view command, std::string_view key);

}  // namespace kolvane::host
