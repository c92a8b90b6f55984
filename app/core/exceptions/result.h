#pragma once
// The outcome of an operation whose failure is a value: a success with its
// data (which may be empty) or a failure with its AppException.
#include <memory>
#include <optional>
#include <utility>

#include "core/exceptions/app_exception.h"

namespace nelvo {

template <typename T>
class Result {
 public:
  static Result success(std::optional<T> data = std::nullopt) { return Result(true, std::move(data), nullptr); }
  static Result failure(std::shared_ptr<const AppException> error) {
    return Result(false, std::nullopt, std::move(error));
  }

  bool isSuccess() const { return isSuccess_; }
  const std::optional<T>& data() const { return data_; }
  std::optional<T>& data() { return data_; }
  // The failure's exception; null on success.
  const std::shared_ptr<const AppException>& error() const { return error_; }

 private:
  Result(bool ok, std::optional<T> data, std::shared_ptr<const AppException> error)
      : isSuccess_(ok), data_(std::move(data)), error_(std::move(error)) {}
  bool isSuccess_;
  std::optional<T> data_;
  std::shared_ptr<const AppException> error_;
};

template <>
class Result<void> {
 public:
  static Result success() { return Result(true, nullptr); }
  static Result failure(std::shared_ptr<const AppException> error) { return Result(false, std::move(error)); }
  bool isSuccess() const { return isSuccess_; }
  const std::shared_ptr<const AppException>& error() const { return error_; }

 private:
  Result(bool ok, std::shared_ptr<const AppException> error) : isSuccess_(ok), error_(std::move(error)) {}
  bool isSuccess_;
  std::shared_ptr<const AppException> error_;
};

}  // namespace nelvo
