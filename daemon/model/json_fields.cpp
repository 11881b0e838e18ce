#include "model/json_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace isoquad::daemon::fields {
namespace {

// A recall longer than an hour is a typing mistake, and the bound keeps every time in an int.
constexpr double MAX_MOTION_MS = 3'600'000;

} // namespace

std::string field(const std::string &where, std::string_view name) {
  return where.empty() ? std::string(name) : where + "." + std::string(name);
}

Error problem(const std::string &what, std::string_view complaint) {
  return Error{what + " " + std::string(complaint)};
}

// The page leaves absent fields out, and older records may carry nulls.
const Json *given(const Json &object, std::string_view name) {
  const auto found = object.find(std::string(name));
  if (found == object.end() || found->is_null())
    return nullptr;
  return &*found;
}

// JSON has one number type; an integral float (what 50.0 parses as) counts as an integer.
std::optional<long long> integer_of(const Json &value) {
  if (value.is_number_integer() && !value.is_number_unsigned())
    return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<unsigned long long>();
    if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
      return std::nullopt;
    return static_cast<long long>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
      return static_cast<long long>(number);
  }
  return std::nullopt;
}

Result<int> ranged_integer(const Json &object, std::string_view name, const std::string &where, long long low,
                           long long high) {
  const std::string what = field(where, name);
  const Json *value = given(object, name);
  if (value == nullptr)
    return problem(what, "is missing");
  const auto number = integer_of(*value);
  if (!number || *number < low || *number > high)
    return problem(what, "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int>(*number);
}

Result<std::optional<int>> optional_integer(const Json &object, std::string_view name,
                                            const std::string &where, long long low, long long high) {
  if (given(object, name) == nullptr)
    return std::optional<int>{};
  auto number = ranged_integer(object, name, where, low, high);
  if (!number)
    return number.error();
  return std::optional<int>{*number};
}

Result<std::optional<bool>> optional_boolean(const Json &object, std::string_view name,
                                             const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<bool>{};
  if (!value->is_boolean())
    return problem(field(where, name), "must be true or false");
  return std::optional<bool>{value->get<bool>()};
}

Result<std::optional<std::string>> optional_string(const Json &object, std::string_view name,
                                                   const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<std::string>{};
  if (!value->is_string())
    return problem(field(where, name), "must be a string");
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::string> required_string(const Json &object, std::string_view name, const std::string &where) {
  auto text = optional_string(object, name, where);
  if (!text)
    return text.error();
  if (!*text)
    return problem(field(where, name), "is missing");
  return std::move(**text);
}

Status require_object(const Json &value, const std::string &what) {
  if (!value.is_object())
    return problem(what.empty() ? std::string("request body") : what, "must be a JSON object");
  return Status::success();
}

Result<std::optional<int>> optional_milliseconds(const Json &object, std::string_view name,
                                                 const std::string &where) {
  const Json *value = given(object, name);
  if (value == nullptr)
    return std::optional<int>{};
  if (!value->is_number())
    return problem(field(where, name), "must be a number of milliseconds");
  const double number = value->get<double>();
  if (!std::isfinite(number) || number > MAX_MOTION_MS)
    return problem(field(where, name), "must be a number of milliseconds up to 3600000");
  return std::optional<int>{core::round_half_up(std::max(0.0, number))};
}

} // namespace isoquad::daemon::fields
