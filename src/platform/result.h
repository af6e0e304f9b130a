// Result of an operation whose failure the caller must see: a value, or the failure's text.
// Used by every layer; internal faults never travel this way (they end the process).
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace zq {

struct Failure {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  const std::string& error() const {
    if (ok())
      std::abort();
    return std::get<1>(state_).text;
  }

 private:
  T& checked_value() {
    if (!ok())
      std::abort();
    return std::get<0>(state_);
  }
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failed_(true), text_(std::move(failure.text)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    if (ok())
      std::abort();
    return text_;
  }

 private:
  bool failed_ = false;
  std::string text_;
};

using Status = Result<void>;

}  // namespace zq
