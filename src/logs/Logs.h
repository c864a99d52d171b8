#pragma once
// Console log functions (coloured, time-stamped lines on the console the process was
// started on) and the file line loggers writing to "vorelink.log".
#include <atomic>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sErr/SErr.h"

namespace vorelink::logs {

// When false the console log functions print nothing (LogFilePath "-1").
extern std::atomic<bool> IsPrintLog;

enum class Level { Info, Success, Warning, Error };

// Writes one whole line "[YYYY-MM-DD hh:mm:ss] text" in the level's colour, the text
// escaped (EscapeControls).
void ConsoleLine(Level level, std::string_view text);

// Joins values with single blanks, each in its default text form.
template <typename... Args>
std::string JoinValues(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += first ? "" : " ", out += fmt::format("{}", args), first = false), ...);
  return out;
}

template <typename... Args> void PrintlnInfo(const Args&... a) { ConsoleLine(Level::Info, JoinValues(a...)); }
template <typename... Args> void PrintlnSuccess(const Args&... a) { ConsoleLine(Level::Success, JoinValues(a...)); }
template <typename... Args> void PrintlnWarning(const Args&... a) { ConsoleLine(Level::Warning, JoinValues(a...)); }
template <typename... Args> void PrintErr(const Args&... a) { ConsoleLine(Level::Error, JoinValues(a...)); }
[[noreturn]] void ExitProcess(int status);
template <typename... Args> [[noreturn]] void Fatal(const Args&... a) {
  ConsoleLine(Level::Error, JoinValues(a...));
  ExitProcess(1);
}

// Opens `path` for appending, owner-only (0600, an existing file is tightened to it), and
// points the line loggers at it.
sErr::Status OpenLogFile(const std::string& path = "vorelink.log");
void CloseFile();

// "INFO: 2024/05/01 08:30:00 file.cpp:12: message", the message escaped (EscapeControls).
void Info(std::string_view message, std::source_location where = std::source_location::current());
void Warning(std::string_view message, std::source_location where = std::source_location::current());
void Error(std::string_view message, std::source_location where = std::source_location::current());

// Redirects stdout and stderr to `path` (created, appended, owner-only like the log file)
// while the console log functions keep writing to the original console; starts the
// 36-hour truncation task.
sErr::Status RedirectStdStreams(const std::string& path);
// Stops and joins the truncation task (part of the end sequence).
void StopTruncation();

}  // namespace vorelink::logs
