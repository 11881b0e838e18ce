/*
 * Gives fallible calls a return type that holds either their outcome or an error text, so the
 * caller tests ok() before reading either side. Both classes are marked nodiscard, which makes the
 * compiler warn when a returned outcome is dropped.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace isoquad::shell {

/// A value or an error text; errors are passed up by early return, never thrown.
template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}

  // The alternative is chosen by index, not by type, so a Result of std::string still tells a
  // value from an error.
  static Result failure(std::string message) { return Result(std::in_place_index<1>, std::move(message)); }

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T &value() const & { return std::get<0>(m_state); }
  T &value() & { return std::get<0>(m_state); }
  T &&value() && { return std::get<0>(std::move(m_state)); }
  const std::string &error() const { return std::get<1>(m_state); }

private:
  template <std::size_t INDEX>
  Result(std::in_place_index_t<INDEX> index, std::string message) : m_state(index, std::move(message)) {}

  std::variant<T, std::string> m_state;
};

/// Success or an error text.
class [[nodiscard]] Status {
public:
  static Status success() { return Status(); }
  static Status failure(std::string message) { return Status(std::move(message), true); }

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string &error() const { return m_message; }

private:
  Status() = default;
  Status(std::string message, bool failed) : m_message(std::move(message)), m_failed(failed) {}

  std::string m_message;
  // Kept apart from the text, so a failure with an empty message is still a failure.
  bool m_failed = false;
};

} // namespace isoquad::shell
