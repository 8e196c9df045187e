/*
 * Result<T> holds either a value or a failure's text. A Failure made by fail() converts into any
 * Result, so a function can return fail(...) whatever its T is. Result<void> carries only the
 * optional error.
 */
#pragma once
// A value or one human-readable error text: the return type of every fallible operation.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kolvane {

struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // The variant is filled by index rather than by type because T may itself be std::string, as in
  // Result<std::string>, and type-based construction would then be ambiguous.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Failure failure)                                                // NOLINT(implicit)
      : state_(std::in_place_index<1>, std::move(failure.text)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Precondition: has_value(). Otherwise std::get throws std::bad_variant_access. The rvalue
  // overloads move the value or the error out.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const& { return std::get<1>(state_); }
  std::string&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.text)) {}  // NOLINT(implicit)

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Precondition: has_value() is false, because *error_ reads the optional without checking it.
  const std::string& error() const& { return *error_; }
  std::string&& error() && { return std::move(*error_); }

 private:
  std::optional<std::string> error_;
};

}  // namespace kolvane
