#pragma once

// The result and error types of both programs, the shell and the daemon: errors are values
// passed up by early return, never thrown. Standard library only.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace isoquad {

/// A failure that names the object and the cause, e.g. "cannot write settings.json: Permission denied".
struct Error {
  std::string message;
};

/// A value or the error that prevented it.
template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  static Result failure(std::string message) { return Result(Error{std::move(message)}); }

  [[nodiscard]] bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] const T &value() const & { return std::get<0>(m_state); }
  [[nodiscard]] T &value() & { return std::get<0>(m_state); }
  [[nodiscard]] T &&value() && { return std::get<0>(std::move(m_state)); }
  [[nodiscard]] const Error &error() const { return std::get<1>(m_state); }

  T &operator*() { return value(); }
  const T &operator*() const { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

private:
  std::variant<T, Error> m_state;
};

/// Success, or the error that prevented it. It has no conversion to bool on purpose: the two
/// programs used to read one the other way round (an optional error, true on failure; a
/// status, true on success), so every test says which it means with ok().
class [[nodiscard]] Status {
public:
  Status(Error error) : m_error(std::move(error)) {}

  static Status success() { return Status(); }
  static Status failure(std::string message) { return Status(Error{std::move(message)}); }

  [[nodiscard]] bool ok() const { return !m_error.has_value(); }
  /// Only for a failed status.
  [[nodiscard]] const Error &error() const { return *m_error; }

private:
  Status() = default;

  std::optional<Error> m_error;
};

} // namespace isoquad
