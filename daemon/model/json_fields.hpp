#pragma once

// Reading one field of a JSON object into a typed value, for the record codec and the
// request bodies. Every failure names the field by its path ("presets[3].superSource.boxes[0].x")
// and says what was wrong with it.

#include "common/result.hpp"
#include "model/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace isoquad::daemon::fields {

/// `name` below `where` ("motion" and "boxes" make "motion.boxes"); `where` may be empty.
[[nodiscard]] std::string field(const std::string &where, std::string_view name);
/// An error that names `what` and says what is wrong with it.
[[nodiscard]] Error problem(const std::string &what, std::string_view complaint);
/// The field `name`, or null when it is absent or null: both mean "not given".
[[nodiscard]] const Json *given(const Json &object, std::string_view name);
/// A whole number, when the value is one (an integral float counts).
[[nodiscard]] std::optional<long long> integer_of(const Json &value);

[[nodiscard]] Result<int> ranged_integer(const Json &object, std::string_view name, const std::string &where,
                                         long long low, long long high);
[[nodiscard]] Result<std::optional<int>> optional_integer(const Json &object, std::string_view name,
                                                          const std::string &where, long long low,
                                                          long long high);
[[nodiscard]] Result<std::optional<bool>> optional_boolean(const Json &object, std::string_view name,
                                                           const std::string &where);
[[nodiscard]] Result<std::optional<std::string>> optional_string(const Json &object, std::string_view name,
                                                                 const std::string &where);
[[nodiscard]] Result<std::string> required_string(const Json &object, std::string_view name,
                                                  const std::string &where);
/// Fails unless `value` is an object; an empty `what` names the request body.
[[nodiscard]] Status require_object(const Json &value, const std::string &what);
/// Milliseconds of the motion record: any finite number up to an hour; negative times mean "at once".
[[nodiscard]] Result<std::optional<int>> optional_milliseconds(const Json &object, std::string_view name,
                                                               const std::string &where);

} // namespace isoquad::daemon::fields
