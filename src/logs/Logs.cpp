#include "logs/Logs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "global/Context.h"
#include "global/TimeFormat.h"
#include "logs/Escape.h"

namespace vorelink::logs {

std::atomic<bool> IsPrintLog{true};

namespace {

std::mutex consoleMu;
// The console as it was when the process started; stdout may be redirected later.
int ConsoleFd() {
  static int fd = dup(STDOUT_FILENO);
  return fd;
}
[[maybe_unused]] const int kConsoleFdAtStart = ConsoleFd();

const char* Colour(Level level) {
  switch (level) {
    case Level::Info: return "\x1b[96m";
    case Level::Success: return "\x1b[92m";
    case Level::Warning: return "\x1b[93m";
    case Level::Error: return "\x1b[91m";
  }
  return "";
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::mutex fileMu;
std::FILE* logFile = nullptr;

void FileLine(const char* prefix, std::string_view message, const std::source_location& where) {
  auto tm = global::LocalTm(global::NowUnix());
  auto line = fmt::format("{}{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: {}\n", prefix, tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          std::filesystem::path(where.file_name()).filename().string(), where.line(), message);
  std::lock_guard lock(fileMu);
  if (logFile) {
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
  }
}

struct Truncator {
  std::mutex mu;
  std::thread thread;
  global::Context ctx = global::Context::Background();
};
Truncator& TheTruncator() {
  static Truncator t;
  return t;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: a UTF-8 terminal takes U+009B for the start of an escape sequence.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void ConsoleLine(Level level, std::string_view text) {
  if (!IsPrintLog.load()) return;
  auto line = fmt::format("{}[{}] {}\x1b[0m\n", Colour(level), global::FormatDateTime(global::NowUnix()), text);
  std::lock_guard lock(consoleMu);
  WriteAll(ConsoleFd(), line);
}

void ExitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

sErr::Status OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return sErr::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::lock_guard lock(fileMu);
  if (logFile) std::fclose(logFile);
  logFile = ::fdopen(fd, "a");
  return sErr::Ok();
}

void CloseFile() {
  std::lock_guard lock(fileMu);
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

void Info(std::string_view m, std::source_location w) { FileLine("INFO: ", m, w); }
void Warning(std::string_view m, std::source_location w) { FileLine("WARNING: ", m, w); }
void Error(std::string_view m, std::source_location w) { FileLine("ERROR: ", m, w); }

sErr::Status RedirectStdStreams(const std::string& path) {
  (void)ConsoleFd();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return sErr::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::fflush(stdout);
  std::fflush(stderr);
  if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) {
    auto err = sErr::Fail(fmt::format("redirect to {}: {}", path, std::strerror(errno)));
    ::close(fd);
    return err;
  }
  auto& t = TheTruncator();
  std::lock_guard lock(t.mu);
  if (t.thread.joinable()) {
    ::close(fd);
    return sErr::Ok();
  }
  t.ctx = global::GetGlobalCtx().WithCancel();
  t.thread = std::thread([fd, ctx = t.ctx] {
    std::printf("创建自动清除日志文件内容\n");
    std::fflush(stdout);
    while (ctx.Sleep(std::chrono::hours(36))) {
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        std::printf("清空文件失败\n");
        std::fflush(stdout);
      }
    }
    ::close(fd);
  });
  return sErr::Ok();
}

void StopTruncation() {
  auto& t = TheTruncator();
  std::lock_guard lock(t.mu);
  t.ctx.Cancel();
  if (t.thread.joinable()) t.thread.join();
}

}  // namespace vorelink::logs
