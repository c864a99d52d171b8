#include "sErr/SErr.h"

#include <gtest/gtest.h>

namespace vorelink::sErr {
namespace {

TEST(SErr, JoinKeepsTextsAndMarkers) {
  auto step = New("上传视频失败");
  auto deep = Join(New("保存会话失败"), Join(step, ErrMediaAccountNotLogin));
  EXPECT_EQ(deep.Error(), "保存会话失败\n上传视频失败\n该媒体账户登录已失效");
  EXPECT_TRUE(Is(deep, ErrMediaAccountNotLogin));
  EXPECT_TRUE(Is(deep, step));
  EXPECT_FALSE(Is(deep, ErrNetworkAbnormal));

  // Identity, not words: a new error with the same text is another error.
  EXPECT_FALSE(Is(New("该媒体账户登录已失效"), ErrMediaAccountNotLogin));
  auto copy = ErrNotFoundData;
  EXPECT_TRUE(Is(copy, ErrNotFoundData));

  EXPECT_EQ(NewFmt("第{}行 无效的定时发布格式：{}", 3, "x").Error(), "第3行 无效的定时发布格式：x");
  EXPECT_EQ(fmt::format("{}", ErrNetworkAbnormal), "网络异常");
  EXPECT_TRUE(SErr().Empty());
}

}  // namespace
}  // namespace vorelink::sErr
