// Runs the built program the way a user does: help, a bad option, start and Ctrl+C.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "global/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = VORELINK_BINARY_DIR "/vorelink";

// Starts the program in `dir` with its output going to `dir`/out.txt.
pid_t Start(const fs::path& dir, const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kProgram.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Exit status, or -1 when it did not end within `limit` (it is then killed).
int WaitExit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram)) GTEST_SKIP() << kProgram << " is not built";
  }
  vorelink::testing::TempDir dir_;
};

TEST_F(Process, HelpAndBadOptions) {
  EXPECT_EQ(WaitExit(Start(dir_.path(), {"-h"}), 30s), 0);
  auto usage = Read(dir_.path() / "out.txt");
  for (const char* option : {"-port", "-env", "-LogFilePath", "-dbName"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option << " missing from:\n" << usage;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "vorelink.log"));  // nothing happens before the options are read

  EXPECT_EQ(WaitExit(Start(dir_.path(), {"-nope"}), 30s), 2);
  EXPECT_NE(Read(dir_.path() / "out.txt").find("-nope"), std::string::npos);
  EXPECT_EQ(WaitExit(Start(dir_.path(), {"-port", "abc"}), 30s), 2);
  EXPECT_FALSE(fs::exists(dir_.path() / "vorelink.log"));
}

TEST_F(Process, CtrlCEndsAfterTheWaitAndASecondOneChangesNothing) {
  pid_t pid = Start(dir_.path(), {"-port", std::to_string(FreePort())});
  ASSERT_GT(pid, 0);
  auto deadline = Clock::now() + 30s;
  while (!fs::exists(dir_.path() / "vorelink.log") && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(dir_.path() / "vorelink.log"));
  std::this_thread::sleep_for(1s);  // let start-up finish
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended on its own:\n" << Read(dir_.path() / "out.txt");

  auto signalled = Clock::now();
  ::kill(pid, SIGINT);
  std::this_thread::sleep_for(1s);
  ::kill(pid, SIGINT);
  int code = WaitExit(pid, 30s);
  auto took = Clock::now() - signalled;

  EXPECT_EQ(code, 0) << Read(dir_.path() / "out.txt");
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 20s);
  EXPECT_NE(Read(dir_.path() / "out.txt").find("等待5s退出进程"), std::string::npos);
  // The long-lived objects stop last started first: the scheduler, whose runs use the
  // forwarder registry, before that registry; the profile remover, which takes the
  // profiles of every browser closed on the way, after all of them.
  auto log = Read(dir_.path() / "vorelink.log");
  auto scheduler = log.find("stopped scheduler");
  auto registry = log.find("stopped proxy registry");
  auto remover = log.find("stopped profile remover");
  ASSERT_NE(scheduler, std::string::npos) << log;
  ASSERT_NE(registry, std::string::npos) << log;
  ASSERT_NE(remover, std::string::npos) << log;
  EXPECT_LT(scheduler, registry);
  EXPECT_LT(registry, remover);
}

}  // namespace
