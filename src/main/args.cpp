/*
 * Pulls typed values out of a page call's argument object by key, each getter returning either the
 * value or a refusal built by invalid_args. The required getters go through lookup, which refuses
 * an absent key or arguments that are not an object, then check the JSON type and describe any
 * mismatch with wrong_type. The optional getters first ask present, which treats an absent key and
 * an explicit null alike as no value. Otherwise they defer to the matching required getter, so a
 * present value of the wrong type is still refused.
 */
#include "main/args.hpp"

#include "common/try.hpp"

#include <fmt/format.h>

#include <cmath>

namespace varlune::args {
namespace {

// "invalid type: integer `9600`, expected a string"
std::string wrong_type(const Json& value, std::string_view expected) {
    // Strings are shown without JSON quotes and other scalars through dump, so the string abc
    // where an integer is wanted gives "invalid type: string `abc`, expected an integer", while
    // null, arrays and objects name only their kind.
    std::string kind;
    switch (value.type()) {
    case Json::value_t::null: return fmt::format("invalid type: null, expected {}", expected);
    case Json::value_t::boolean: kind = "boolean"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: kind = "integer"; break;
    case Json::value_t::number_float: kind = "floating point"; break;
    case Json::value_t::string: kind = "string"; break;
    case Json::value_t::array: return fmt::format("invalid type: sequence, expected {}", expected);
    case Json::value_t::object: return fmt::format("invalid type: map, expected {}", expected);
    default: kind = "value"; break;
    }
    return fmt::format("invalid type: {} `{}`, expected {}", kind,
                       value.is_string() ? value.get<std::string>() : value.dump(), expected);
}

// Returns a pointer into `args`, not a copy, so it is valid only while `args` lives. A key holding
// null is found here, and the caller's type check then refuses it as null.
std::expected<const Json*, std::string> lookup(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object() || !args.contains(key)) {
        return std::unexpected(
            invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
    }
    return &args.at(std::string(key));
}

bool present(const Json& args, std::string_view key) {
    return args.is_object() && args.contains(key) && !args.at(std::string(key)).is_null();
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<std::string, std::string> required_string(const Json& args, std::string_view command,
                                                        std::string_view key) {
    const auto value = TRY(lookup(args, command, key));
    if (!value->is_string()) {
        return std::unexpected(invalid_args(key, command, wrong_type(*value, "a string")));
    }
    return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& args, std::string_view command,
                                                                       std::string_view key) {
    // An explicit null counts as absent here, whereas required_string on the same key would refuse
    // it.
    if (!present(args, key)) {
        return std::optional<std::string>();
    }
    auto value = TRY(required_string(args, command, key));
    return std::optional<std::string>(std::move(value));
}

std::expected<std::int64_t, std::string> required_integer(const Json& args, std::string_view command,
                                                          std::string_view key) {
    const auto value = TRY(lookup(args, command, key));
    const Json& v = *value;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        return v.get<std::int64_t>();
    }
    // JavaScript numbers arrive as floats when they went through arithmetic.
    // Only a whole number within the 64-bit range converts (converting one
    // outside it is undefined).
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // For example, 3.0 returns 3, while 3.5 and 1e19 are refused. The lower bound -2^63 is
        // exact in a double and is accepted, and 2^63, one past the largest 64-bit integer, is
        // excluded.
        if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d)) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::unexpected(invalid_args(key, command, wrong_type(v, "an integer")));
}

std::expected<std::optional<std::int64_t>, std::string> optional_integer(const Json& args, std::string_view command,
                                                                         std::string_view key) {
    if (!present(args, key)) {
        return std::optional<std::int64_t>();
    }
    const auto value = TRY(required_integer(args, command, key));
    return std::optional<std::int64_t>(value);
}

std::expected<Json, std::string> required_array(const Json& args, std::string_view command, std::string_view key) {
    const auto value = TRY(lookup(args, command, key));
    if (!value->is_array()) {
        return std::unexpected(invalid_args(key, command, wrong_type(*value, "a sequence")));
    }
    return *value;
}

std::expected<bool, std::string> required_bool(const Json& args, std::string_view command, std::string_view key) {
    const auto value = TRY(lookup(args, command, key));
    if (!value->is_boolean()) {
        return std::unexpected(invalid_args(key, command, wrong_type(*value, "a boolean")));
    }
    return value->get<bool>();
}

}  // namespace varlune::args
