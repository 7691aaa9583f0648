#pragma once
// Early return for Result values inside the library's sources.
//
//   MLS_TRY(key, derive_key(...));   // declares `key` from the value, or returns the error
//   MLS_CHECK(verify(...));          // for Result<void>

#include <expected>
#include <utility>

#define MLS_TRY_CONCAT_INNER(a, b) a##b
#define MLS_TRY_CONCAT(a, b) MLS_TRY_CONCAT_INNER(a, b)

#define MLS_TRY(name, expr)                                              \
  auto MLS_TRY_CONCAT(name, _result_) = (expr);                          \
  if (!MLS_TRY_CONCAT(name, _result_)) {                                 \
    return std::unexpected(std::move(MLS_TRY_CONCAT(name, _result_).error())); \
  }                                                                      \
  auto name = std::move(*MLS_TRY_CONCAT(name, _result_))

#define MLS_CHECK(expr)                                           \
  do {                                                            \
    auto mls_check_result_ = (expr);                              \
    if (!mls_check_result_) {                                     \
      return std::unexpected(std::move(mls_check_result_.error())); \
    }                                                             \
  } while (false)
