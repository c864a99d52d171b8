#include "logs/Logs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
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

// Log files hold answer bodies from the platforms: whatever the umask or an earlier run
// left, only the owner may read them. Only a regular file is touched, never a device such
// as /dev/null given as the log path.
sErr::Status KeepOwnerOnly(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sErr::Fail(fmt::format("stat {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return sErr::Ok();
  if (::fchmod(fd, st.st_mode & 0700) != 0) {
    return sErr::Fail(fmt::format("chmod {}: {}", path, std::strerror(errno)));
  }
  return sErr::Ok();
}

// Opens `path` for appending with owner-only rights, created if missing.
sErr::Result<int> OpenOwnerOnly(const std::string& path, int access) {
  int fd = ::open(path.c_str(), access | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return sErr::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (auto st = KeepOwnerOnly(fd, path); !st) {
    ::close(fd);
    return sErr::Fail(st.error());
  }
  return fd;
}

std::mutex fileMu;
std::FILE* logFile = nullptr;

// Every line of "vorelink.log" is written here; messages carry text from platform pages
// (answer bodies, nicknames), which must not start lines of their own or drive a terminal.
void FileLine(const char* prefix, std::string_view message, const std::source_location& where) {
  auto tm = global::LocalTm(global::NowUnix());
  auto line = fmt::format("{}{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: {}\n", prefix, tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          std::filesystem::path(where.file_name()).filename().string(), where.line(),
                          EscapeControls(message));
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

void ConsoleLine(Level level, std::string_view text) {
  if (!IsPrintLog.load()) return;
  // Escaped here, whatever the caller passed, and before our own colour codes go round it.
  auto line = fmt::format("{}[{}] {}\x1b[0m\n", Colour(level), global::FormatDateTime(global::NowUnix()),
                          EscapeControls(text));
  std::lock_guard lock(consoleMu);
  WriteAll(ConsoleFd(), line);
}

void ExitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

sErr::Status OpenLogFile(const std::string& path) {
  auto opened = OpenOwnerOnly(path, O_WRONLY);
  if (!opened) return sErr::Fail(opened.error());
  int fd = *opened;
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
  auto opened = OpenOwnerOnly(path, O_RDWR);
  if (!opened) return sErr::Fail(opened.error());
  int fd = *opened;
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
