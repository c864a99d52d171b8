#pragma once
// Early-return error propagation for functions that return sErr::Result<T> or Status.
//
//   auto nodes = TRY(driver.Nodes(".item"));            // value, or return its error
//   TRY_STEP(driver.Click(".publish"), "点击发布失败");  // return "点击发布失败\n<error>"
//
// Both are g++ statement-expressions: the expression is evaluated once; on failure the
// enclosing function returns the error (converted to its own std::expected type), on
// success the whole macro is the value (void for a Status).
#include <utility>

#include "sErr/SErr.h"

namespace vorelink::sErr {

// "step\nunderlying": the step's own words first, the cause after, both kept for Is().
inline SErr Step(std::string_view step, const SErr& underlying) { return Join(New(std::string(step)), underlying); }

}  // namespace vorelink::sErr

#define TRY(expr)                                                            \
  ({                                                                         \
    auto&& vorelinkTryResult_ = (expr);                                      \
    if (!vorelinkTryResult_) {                                               \
      return ::vorelink::sErr::Fail(std::move(vorelinkTryResult_).error());  \
    }                                                                        \
    std::move(vorelinkTryResult_).value();                                   \
  })

#define TRY_STEP(expr, step)                                                                               \
  ({                                                                                                       \
    auto&& vorelinkTryResult_ = (expr);                                                                    \
    if (!vorelinkTryResult_) {                                                                             \
      return ::vorelink::sErr::Fail(::vorelink::sErr::Step((step), std::move(vorelinkTryResult_).error())); \
    }                                                                                                      \
    std::move(vorelinkTryResult_).value();                                                                 \
  })
