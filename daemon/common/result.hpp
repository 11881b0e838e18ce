#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace isoquad::daemon {

/// A failure that names the object and the cause, e.g. "cannot write settings.json: Permission denied".
struct Error {
  std::string message;
};

/// The outcome of an operation that returns nothing: absent on success.
using Status = std::optional<Error>;

/// A value or the error that prevented it.
template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : m_value(std::move(value)) {}
  Result(Error error) : m_value(std::move(error)) {}

  [[nodiscard]] bool ok() const { return std::holds_alternative<T>(m_value); }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T &value() { return std::get<T>(m_value); }
  [[nodiscard]] const T &value() const { return std::get<T>(m_value); }
  [[nodiscard]] const Error &error() const { return std::get<Error>(m_value); }

  T &operator*() { return value(); }
  const T &operator*() const { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

private:
  std::variant<T, Error> m_value;
};

} // namespace isoquad::daemon
