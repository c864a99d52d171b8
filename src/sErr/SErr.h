#pragma once
// The program's error value and the result types built on it.
//
// An SErr carries one user-facing message. Errors joined with Join() keep both texts
// ("step message\nunderlying text") and remember the identity of every error they were
// made from, so callers can ask Is(err, ErrLoginInvalid) however deep the marker sits.
// Identity, not text, decides: two errors made by separate New() calls with the same
// words are different errors, as with Go's errors.Is on pointers.
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vorelink::sErr {

class SErr {
 public:
  SErr();
  explicit SErr(std::string message);

  const std::string& Error() const { return message_; }
  bool Empty() const { return message_.empty(); }

  // True when this error is `marker` or was joined from it.
  bool Is(const SErr& marker) const;

  friend SErr Join(const SErr& step, const SErr& underlying);

 private:
  std::string message_;
  std::vector<std::uint64_t> ids_;  // own identity first, then those it was joined from
};

SErr New(std::string message);

template <typename... Args>
SErr NewFmt(fmt::format_string<Args...> format, Args&&... args) {
  return SErr(fmt::format(format, std::forward<Args>(args)...));
}

// "step\nunderlying"; the result is both errors for Is().
SErr Join(const SErr& step, const SErr& underlying);
inline bool Is(const SErr& err, const SErr& marker) { return err.Is(marker); }

extern const SErr ErrNotFoundData;          // 数据未找到
extern const SErr ErrMediaAccountNotLogin;  // 该媒体账户登录已失效
extern const SErr ErrNetworkAbnormal;       // 网络异常
extern const SErr ErrRespBusinessFail;      // 响应业务失败

template <typename T>
using Result = std::expected<T, SErr>;
using Status = std::expected<void, SErr>;

inline std::unexpected<SErr> Fail(SErr err) { return std::unexpected<SErr>(std::move(err)); }
inline std::unexpected<SErr> Fail(std::string message) { return std::unexpected<SErr>(SErr(std::move(message))); }
inline Status Ok() { return {}; }

// A programming fault (missing database handle, null driver, lock finder outside a
// transaction): it aborts the current request or job instead of being handled as a value.
class Fault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace vorelink::sErr

template <>
struct fmt::formatter<vorelink::sErr::SErr> : fmt::formatter<std::string_view> {
  auto format(const vorelink::sErr::SErr& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Error(), ctx);
  }
};
