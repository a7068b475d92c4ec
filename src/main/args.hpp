// Taking named arguments out of a call's argument object before a body runs.
// A missing key or a value of the wrong JSON type refuses the call with
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include "common/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varlune::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

std::expected<std::string, std::string> required_string(const Json& args, std::string_view command,
                                                        std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const Json& args, std::string_view command,
                                                                       std::string_view key);
std::expected<std::int64_t, std::string> required_integer(const Json& args, std::string_view command,
                                                          std::string_view key);
std::expected<std::optional<std::int64_t>, std::string> optional_integer(const Json& args, std::string_view command,
                                                                         std::string_view key);
std::expected<Json, std::string> required_array(const Json& args, std::string_view command, std::string_view key);
std::expected<bool, std::string> required_bool(const Json& args, std::string_view command, std::string_view key);

}  // namespace varlune::args
