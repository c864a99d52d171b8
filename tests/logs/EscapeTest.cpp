// Text from requests and platform pages is written to the coloured console and the log
// file: it must not start new lines or drive the terminal.
#include <gtest/gtest.h>

#include "logs/Escape.h"

using vorelink::logs::EscapeControls;

TEST(EscapeControls, ControlsBecomeVisibleAndPlainTextStays) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/mediaAccount/list?Page=1", "/mediaAccount/list?Page=1"},
      {"/中文/页面", "/中文/页面"},
      {"/x\r\n[2026-01-01 00:00:00] forged line", "/x\\x0d\\x0a[2026-01-01 00:00:00] forged line"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
      {"\xc2\xa0nbsp stays", "\xc2\xa0nbsp stays"},
      // A literal "\x0a" typed by the client cannot pass for an escaped newline.
      {"\\x0a", "\\\\x0a"},
      // Bytes that are not UTF-8 (a lone 0x9B is CSI to a terminal reading single bytes),
      // overlong forms, surrogates and cut-off sequences are shown byte by byte.
      {"\x9b" "2J", "\\x9b2J"},
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {"\xf0\x9f\x98\x80 emoji stays", "\xf0\x9f\x98\x80 emoji stays"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"标题：你好，世界！（全角）", "标题：你好，世界！（全角）"},
  };
  for (auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  EXPECT_EQ(EscapeControls(std::string_view("a\0b", 3)), "a\\x00b");
}
