/*
 * Gives every newly built error its own number and lets Join() gather the numbers of both parts,
 * so Is() needs only a search of one flat list.
 */
#include "sErr/SErr.h"

#include <algorithm>
#include <atomic>

namespace vorelink::sErr {

namespace {
std::uint64_t NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

SErr::SErr() : ids_{NextId()} {}
SErr::SErr(std::string message) : message_(std::move(message)), ids_{NextId()} {}

bool SErr::Is(const SErr& marker) const {
  return std::find(ids_.begin(), ids_.end(), marker.ids_.front()) != ids_.end();
}

SErr New(std::string message) { return SErr(std::move(message)); }

SErr Join(const SErr& step, const SErr& underlying) {
  SErr joined(step.message_ + "\n" + underlying.message_);
  // Both lists are copied whole, so nesting stays flat: joining {7} with {6,5,2} under new number
  // 8 gives {8,7,6,5,2}.
  joined.ids_.insert(joined.ids_.end(), step.ids_.begin(), step.ids_.end());
  joined.ids_.insert(joined.ids_.end(), underlying.ids_.begin(), underlying.ids_.end());
  return joined;
}

const SErr ErrNotFoundData = New("数据未找到");
const SErr ErrMediaAccountNotLogin = New("该媒体账户登录已失效");
const SErr ErrNetworkAbnormal = New("网络异常");
const SErr ErrRespBusinessFail = New("响应业务失败");

}  // namespace vorelink::sErr
