// Answer bodies and nicknames from platform pages reach the console and "vorelink.log".
// Whatever bytes they hold, each logged value stays on its own line, cannot drive the
// terminal, and the file stays readable by its owner only.
#include "logs/Logs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vorelink::logs {
namespace {

struct Hostile {
  const char* name;
  std::string value;
  std::string shown;  // how the value reads in the log line
};

const std::vector<Hostile>& HostileValues() {
  static const std::vector<Hostile> values = {
      {"clear screen", "\x1b[2J\x1b[1;1H", "\\x1b[2J\\x1b[1;1H"},
      {"carriage return", "ok\rforged", "ok\\x0dforged"},
      {"forged line", "nick\n[fake] INFO: 2026/01/01 00:00:00 x.cpp:1: all fine",
       "nick\\x0a[fake] INFO: 2026/01/01 00:00:00 x.cpp:1: all fine"},
      {"bell", "ding\a", "ding\\x07"},
      {"delete", "ab\x7f\x7f", "ab\\x7f\\x7f"},
      {"C1 CSI", "\xc2\x9b" "31mred", "\\u009b31mred"},
      {"bare CSI byte", "\x9b" "31mred", "\\x9b31mred"},
      {"invalid UTF-8", "a\xff\xfe" "b\xe4\xb8", "a\\xff\\xfeb\\xe4\\xb8"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"line separator", "a\xe2\x80\xa8" "b", "a\\u2028b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"Chinese text", "账号昵称：小明（测试）「标题」，完成！", "账号昵称：小明（测试）「标题」，完成！"},
      {"ordinary punctuation", "100% done; a=b & c<d? \"yes\" [ok] {x}", "100% done; a=b & c<d? \"yes\" [ok] {x}"},
  };
  return values;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 01000;  // not there
  return st.st_mode & 0777;
}

// True when `text` has no control byte, DEL, C1 control or malformed UTF-8 in it.
bool Inert(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) continue;
    std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || c < 0xc2 || i + len > text.size()) return false;
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len - 1;
  }
  return true;
}

// When the test program is started with this variable set and its standard output on a
// file, it prints every hostile value to the console and leaves before any test runs; the
// console is the standard output the process started with, so this is the way to read it.
constexpr const char* kConsoleChild = "VORELINK_LOGS_TEST_CONSOLE_CHILD";
[[maybe_unused]] const bool kIsConsoleChild = [] {
  if (std::getenv(kConsoleChild) == nullptr) return false;
  for (const auto& h : HostileValues()) PrintlnWarning(h.value);
  std::_Exit(0);
}();

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    CloseFile();
    ::umask(oldMask_);
  }
  testing::TempDir dir_;
  mode_t oldMask_ = 0;
};

TEST_F(LogsTest, FileLinesShowHostileValuesAsOneInertLine) {
  const std::string path = dir_.File("vorelink.log");
  for (const auto& h : HostileValues()) {
    SCOPED_TRACE(h.name);
    std::remove(path.c_str());
    ASSERT_TRUE(OpenLogFile(path));
    Error(h.value);
    CloseFile();
    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    const std::string line = text.substr(0, text.size() - 1);
    EXPECT_TRUE(line.starts_with("ERROR: ")) << line;
    EXPECT_TRUE(Inert(line)) << line;
    EXPECT_TRUE(line.ends_with(": " + h.shown)) << line;
  }
}

TEST_F(LogsTest, ConsoleLinesShowHostileValuesAndKeepTheirOwnColour) {
  const std::string out = dir_.File("console.txt");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(3);
    ::setenv(kConsoleChild, "1", 1);
    ::execl("/proc/self/exe", "logs_test", static_cast<char*>(nullptr));
    std::_Exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream lines(ReadFile(out));
  std::string line;
  for (const auto& h : HostileValues()) {
    SCOPED_TRACE(h.name);
    ASSERT_TRUE(std::getline(lines, line));
    // Light yellow, "[YYYY-MM-DD hh:mm:ss] ", the value, back to the default colour.
    const std::string colour = "\x1b[93m", reset = "\x1b[0m";
    ASSERT_TRUE(line.starts_with(colour + "[")) << line;
    ASSERT_TRUE(line.ends_with(reset)) << line;
    const std::string inner = line.substr(colour.size(), line.size() - colour.size() - reset.size());
    EXPECT_TRUE(Inert(inner)) << inner;
    EXPECT_EQ(inner.substr(inner.find("] ") + 2), h.shown);
  }
  EXPECT_FALSE(std::getline(lines, line)) << "one line per value";
}

TEST_F(LogsTest, LogFileIsOwnerOnlyNewOrOld) {
  const std::string fresh = dir_.File("vorelink.log");
  ASSERT_TRUE(OpenLogFile(fresh));
  Info("answer body");
  EXPECT_EQ(Mode(fresh), 0600u);
  CloseFile();

  const std::string old = dir_.File("old.log");
  { std::ofstream(old) << "earlier line\n"; }
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  ASSERT_TRUE(OpenLogFile(old));
  Info("answer body");
  CloseFile();
  EXPECT_EQ(Mode(old), 0600u);
  const std::string text = ReadFile(old);
  EXPECT_TRUE(text.starts_with("earlier line\nINFO: ")) << "appended, not replaced: " << text;
}

// The standard streams of this process must stay where they are, so each redirection
// happens in a child process; its exit status says whether it succeeded.
int RedirectInChild(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    bool ok = RedirectStdStreams(path).has_value();
    std::printf("sql log line\n");
    std::fflush(stdout);
    StopTruncation();
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(LogsTest, RedirectedStreamsGoToAnOwnerOnlyFile) {
  const std::string fresh = dir_.File("out.log");
  ASSERT_EQ(RedirectInChild(fresh), 0);
  EXPECT_EQ(Mode(fresh), 0600u);
  EXPECT_NE(ReadFile(fresh).find("sql log line\n"), std::string::npos);

  const std::string old = dir_.File("old-out.log");
  { std::ofstream(old) << "earlier\n"; }
  ASSERT_EQ(::chmod(old.c_str(), 0666), 0);
  ASSERT_EQ(RedirectInChild(old), 0);
  EXPECT_EQ(Mode(old), 0600u);
  EXPECT_TRUE(ReadFile(old).starts_with("earlier\n"));
}

}  // namespace
}  // namespace vorelink::logs
