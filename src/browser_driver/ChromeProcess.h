#pragma once
// Starting and stopping the Chrome process, and the pipe transport to it.
//
// Platform specific: the POSIX form spawns Chrome in a process group of its own with a
// socket on descriptors 3 (commands in) and 4 (replies out) for --remote-debugging-pipe.
// A waiter thread owned by ChromeProcess reaps the main process as soon as it ends, kills
// what is left of its group, and reports the exit, so no zombie survives a crash. A second
// owned thread drains Chrome's standard output and error into a short tail, which is all
// there is to say why a browser ended at launch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser_driver/Connection.h"
#include "sErr/SErr.h"

namespace vorelink::browser_driver {

// The last lines a program wrote, bounded in lines and in bytes (a line longer than the
// byte bound keeps its start). Not locked: its owner serialises the calls.
class OutputTail {
 public:
  static constexpr std::size_t kMaxLines = 20;
  static constexpr std::size_t kMaxBytes = 8 * 1024;

  void Append(std::string_view chunk);
  // Oldest first; an unfinished last line is included. Raw bytes: escape before logging.
  std::vector<std::string> Lines() const;

 private:
  void Trim();

  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool lastOpen_ = false;  // the last line has not seen its line feed yet
};

class ChromeProcess {
 public:
  // Starts `program` with `args`; the returned transport talks to its debugging pipe.
  static sErr::Result<std::unique_ptr<ChromeProcess>> Launch(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             std::unique_ptr<Transport>* transport);
  ~ChromeProcess();  // kills the group if still running and joins the waiter
  ChromeProcess(const ChromeProcess&) = delete;
  ChromeProcess& operator=(const ChromeProcess&) = delete;

  int Pid() const { return pid_; }
  bool Exited() const;
  // True when the process ended within `timeout`.
  bool WaitExit(std::chrono::milliseconds timeout);
  // Kills the whole group at once; does not wait. Safe from any thread, any number of times.
  void Kill();
  // Runs once, on the waiter thread, after the main process ended and was reaped.
  void SetOnExit(std::function<void()> fn);
  // How the process ended ("退出码 1", "信号 9"); empty while it runs.
  std::string ExitDescription() const;
  // The last lines Chrome wrote to its standard output and error. Waits up to `settle`
  // for the rest of the output of a process that has ended (its helpers may hold the
  // pipe a moment longer); a running process's tail is returned as it is.
  std::vector<std::string> LastOutput(std::chrono::milliseconds settle);

 private:
  ChromeProcess() = default;
  void WaitLoop();
  void ReadOutputLoop();
  void StopOutputReader();

  int pid_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  int status_ = 0;  // waitpid's, once exited_
  std::function<void()> onExit_;
  std::thread waiter_;

  int outFd_ = -1;    // read end of Chrome's stdout and stderr
  int outWake_[2] = {-1, -1};
  bool echoOutput_ = false;  // VORELINK_CHROME_STDERR: pass Chrome's output on to ours
  std::mutex outMu_;
  std::condition_variable outCv_;
  OutputTail tail_;       // under outMu_
  bool outEnded_ = false;  // under outMu_: the reader saw the end of the output
  std::thread outReader_;
};

// NUL-framed messages over one connected socket.
class PipeTransport : public Transport {
 public:
  explicit PipeTransport(int fd);
  ~PipeTransport() override;
  void Start(DataFn onData, CloseFn onClose) override;
  sErr::Status Send(std::string message) override;
  void Close() override;

 private:
  void ReadLoop();
  int fd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::mutex writeMu_;
  std::mutex closeMu_;
  DataFn onData_;
  CloseFn onClose_;
  std::thread reader_;
  std::atomic<bool> closing_{false};
};

// True when running as the super-user on Linux (Chrome then needs --no-sandbox).
bool RunningAsRoot();

}  // namespace vorelink::browser_driver
