#include "browser_driver/ChromeProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "logs/Logs.h"

namespace vorelink::browser_driver {

// Windows: CreateProcess with two inherited anonymous pipe handles passed through
// --remote-debugging-io-pipes, a job object in place of the process group, and
// WaitForSingleObject in the waiter. Only the POSIX form is built for now.

bool RunningAsRoot() {
#if defined(__linux__)
  return ::geteuid() == 0;
#else
  return false;
#endif
}

namespace {
sErr::SErr SysErr(std::string_view what) { return sErr::NewFmt("{}: {}", what, std::strerror(errno)); }

// A descriptor number above 4, so that dup2 onto 3 and 4 in the child never collides.
int HighFd(int fd) {
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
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

// The pipe Chrome writes its output into, and the one that stops our reader of it. All or
// nothing: a reader that could not be stopped would hold the process object forever.
struct OutputPipes {
  int read = -1;
  int write = -1;
  int wake[2] = {-1, -1};

  OutputPipes() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    read = HighFd(out[0]);
    write = HighFd(out[1]);
    if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
    if (!Ok()) Close();
  }
  ~OutputPipes() { Close(); }
  OutputPipes(const OutputPipes&) = delete;
  OutputPipes& operator=(const OutputPipes&) = delete;

  bool Ok() const { return read >= 0 && write >= 0 && wake[0] >= 0 && wake[1] >= 0; }
  void CloseWriteEnd() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
  void Close() {
    for (int* fd : {&read, &write, &wake[0], &wake[1]}) {
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    }
  }
};
}  // namespace

void OutputTail::Append(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    const auto piece = chunk.substr(0, nl);
    if (!lastOpen_) lines_.emplace_back();
    auto& line = lines_.back();
    const auto take = std::min(piece.size(), kMaxBytes - std::min(kMaxBytes, line.size()));
    line.append(piece.substr(0, take));
    bytes_ += take;
    lastOpen_ = nl == std::string_view::npos;
    if (lastOpen_) break;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      --bytes_;
    }
    chunk.remove_prefix(nl + 1);
    Trim();
  }
  Trim();
}

void OutputTail::Trim() {
  while (lines_.size() > kMaxLines || (bytes_ > kMaxBytes && lines_.size() > 1)) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
  }
}

std::vector<std::string> OutputTail::Lines() const { return {lines_.begin(), lines_.end()}; }

sErr::Result<std::unique_ptr<ChromeProcess>> ChromeProcess::Launch(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::unique_ptr<Transport>* transport) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return sErr::Fail(SysErr("socketpair"));
  int ours = HighFd(sv[0]);
  int theirs = HighFd(sv[1]);
  if (ours < 0 || theirs < 0) {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
    return sErr::Fail(SysErr("dup"));
  }
  // Chrome's output is drained into a short tail that explains a failed start; it reaches
  // our own stderr only when asked for. Without the pipes it goes nowhere, as it did.
  OutputPipes out;
  const bool captured = out.Ok();

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, theirs, 3);
  posix_spawn_file_actions_adddup2(&fa, theirs, 4);
  if (captured) {
    posix_spawn_file_actions_adddup2(&fa, out.write, 1);
    posix_spawn_file_actions_adddup2(&fa, out.write, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group (so the whole tree can be killed), default signal handling and an
  // empty mask: the parent blocks the end signals for its watcher thread.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The platforms' pages read the times typed into them (a scheduled publication) in the
  // browser's zone, and the program's times are Shanghai's whatever the machine's zone.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TZ=")) continue;
    envp.push_back(*e);
  }
  static char kShanghaiZone[] = "TZ=Asia/Shanghai";
  envp.push_back(kShanghaiZone);
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(theirs);
  out.CloseWriteEnd();
  if (rc != 0) {
    ::close(ours);
    errno = rc;
    return sErr::Fail(SysErr(fmt::format("start {}", program)));
  }
  std::unique_ptr<ChromeProcess> proc(new ChromeProcess());
  proc->pid_ = pid;
  proc->waiter_ = std::thread([p = proc.get()] { p->WaitLoop(); });
  if (captured) {
    proc->outFd_ = std::exchange(out.read, -1);
    proc->outWake_[0] = std::exchange(out.wake[0], -1);
    proc->outWake_[1] = std::exchange(out.wake[1], -1);
    proc->echoOutput_ = ::getenv("VORELINK_CHROME_STDERR") != nullptr;
    proc->outReader_ = std::thread([p = proc.get()] { p->ReadOutputLoop(); });
  } else {
    proc->outEnded_ = true;
  }
  *transport = std::make_unique<PipeTransport>(ours);
  return proc;
}

void ChromeProcess::ReadOutputLoop() {
  std::vector<char> buf(4096);
  for (;;) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {outWake_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(outFd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    if (echoOutput_) WriteAll(STDERR_FILENO, chunk);
    std::lock_guard lock(outMu_);
    tail_.Append(chunk);
  }
  {
    std::lock_guard lock(outMu_);
    outEnded_ = true;
  }
  outCv_.notify_all();
}

void ChromeProcess::StopOutputReader() {
  if (outReader_.joinable()) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(outWake_[1], &c, 1);
    outReader_.join();
  }
  for (int* fd : {&outFd_, &outWake_[0], &outWake_[1]}) {
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
}

std::vector<std::string> ChromeProcess::LastOutput(std::chrono::milliseconds settle) {
  const bool ended = Exited();
  std::unique_lock lock(outMu_);
  if (ended) outCv_.wait_for(lock, settle, [&] { return outEnded_; });
  return tail_.Lines();
}

std::string ChromeProcess::ExitDescription() const {
  std::lock_guard lock(mu_);
  if (!exited_) return {};
  if (WIFEXITED(status_)) return fmt::format("退出码 {}", WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return fmt::format("信号 {}", WTERMSIG(status_));
  return fmt::format("状态 {}", status_);
}

void ChromeProcess::WaitLoop() {
  // Wait without reaping first: while the zombie exists its pid (and group id) cannot be
  // reused, so Kill() racing with the exit can never hit a stranger.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::function<void()> onExit;
  {
    std::lock_guard lock(mu_);
    ::killpg(pid_, SIGKILL);  // helpers left behind by the main process
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    exited_ = true;
    onExit = std::move(onExit_);
  }
  cv_.notify_all();
  if (onExit) onExit();
}

ChromeProcess::~ChromeProcess() {
  Kill();
  StopOutputReader();
  if (!waiter_.joinable()) return;
  // The exit report may drop the last owner of this process on the waiter thread itself;
  // the waiter touches nothing of ours after the report, so it is let go instead.
  if (waiter_.get_id() == std::this_thread::get_id()) waiter_.detach();
  else waiter_.join();
}

bool ChromeProcess::Exited() const {
  std::lock_guard lock(mu_);
  return exited_;
}

bool ChromeProcess::WaitExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return exited_; });
}

void ChromeProcess::Kill() {
  std::lock_guard lock(mu_);
  if (!exited_ && pid_ > 0) ::killpg(pid_, SIGKILL);
}

void ChromeProcess::SetOnExit(std::function<void()> fn) {
  bool runNow = false;
  {
    std::lock_guard lock(mu_);
    if (exited_) runNow = true;
    else onExit_ = fn;
  }
  if (runNow && fn) fn();
}

PipeTransport::PipeTransport(int fd) : fd_(fd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) == 0) {
    wakeRead_ = p[0];
    wakeWrite_ = p[1];
  }
}

PipeTransport::~PipeTransport() {
  Close();
  if (fd_ >= 0) ::close(fd_);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void PipeTransport::Start(DataFn onData, CloseFn onClose) {
  onData_ = std::move(onData);
  onClose_ = std::move(onClose);
  reader_ = std::thread([this] { ReadLoop(); });
}

sErr::Status PipeTransport::Send(std::string message) {
  message.push_back('\0');
  std::lock_guard lock(writeMu_);
  if (closing_.load()) return sErr::Fail("connection closed");
  std::size_t off = 0;
  while (off < message.size()) {
    ssize_t n = ::send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sErr::Fail(SysErr("write to browser"));
    }
    off += static_cast<std::size_t>(n);
  }
  return sErr::Ok();
}

void PipeTransport::ReadLoop() {
  std::vector<char> buf(1 << 16);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    onData_(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  if (onClose_) onClose_();
}

void PipeTransport::Close() {
  std::lock_guard lock(closeMu_);
  {
    std::lock_guard wl(writeMu_);
    closing_ = true;
  }
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
  }
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

}  // namespace vorelink::browser_driver
