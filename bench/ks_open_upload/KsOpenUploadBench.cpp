// Fragmented upload benchmark: a 100 MiB file sent to the open-platform emulator (its own
// process) in 9 MiB fragments, once by our client and once by the curl program sending
// the same bytes in the same fragments over one connection. Prints both throughputs, our
// figure as a ratio of curl's measured in the same run, and the client's peak memory
// above its idle level.
//
//   ks_open_upload_bench [MiB=100] [rounds=3]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloudApi/Request.h"
#include "media_release/media_release_open_api/KSOpenAPI.h"

// Uploads one generated file to a child emulator twice per round, first through KSOpenAPI in this
// process and then through a single curl process. Emulator starts the child and learns its URL
// from the first line it prints; main then obtains a code and trades it for the access token that
// both sides use in every round. The video and its fragments are written before the rounds begin,
// so preparing them is not timed. The best throughput of each side goes into the final ratio.
extern char** environ;

namespace {

namespace oa = vorelink::media_release_open_api;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The emulator gets this pair on its command line and the client gets it in its fields, so both
// must use the same constants.
constexpr const char* kAppId = "ks000000000000000001";
constexpr const char* kSecret = "emulatorSecret00000000";

// field is matched at the start of a line and must include the colon. For "VmRSS:   12345 kB",
// stol skips the blanks and stops before the unit, giving 12345. A field that is not found gives
// 0.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// The emulator as a child process; its first line names its address.
struct Emulator {
  pid_t pid = -1;
  std::string url;
  // No error is reported from here: if the pipe, the start or the reading of the address fails,
  // url stays empty, and main stops on that.
  Emulator() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how its first line
    // reaches this process.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string bin = std::string(VORELINK_BINARY_DIR) + "/kuaishou-open-emulator";
    std::vector<std::string> args = {bin, "-port", "0", "-app-id", kAppId, "-app-secret", kSecret};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid unspecified, so it is put back to -1 to keep the destructor from
    // signalling some other process.
    if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so a child that exits without printing
    // a line ends the loop through end of file instead of blocking it.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (auto at = line.find("http://"); at != std::string::npos) url = line.substr(at);
  }
  // Also runs on main's early returns, so a failed benchmark does not leave the emulator behind.
  // Waiting after the signal reaps the child.
  ~Emulator() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Returns the program's exit code, or -1 if it could not be started or was ended by a signal. The
// program is looked up on PATH. argv points into copy, which must not change until the spawn is
// done.
int Run(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::stoll(argv[1]) : 100;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::int64_t fragment = oa::kDefaultFragmentBytes;

  Emulator emulator;
  if (emulator.url.empty()) {
    std::fprintf(stderr, "cannot start the emulator\n");
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / fmt::format("vorelink-ks-bench-{}", ::getpid());
  fs::create_directories(dir);
  const std::string file = (dir / "video.mp4").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    // Gives a repeating pattern instead of zeros: the first bytes are 7, 138 and 13. The same 1
    // MiB block is written mib times.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    for (std::int64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // curl reads each fragment from its own file, cut beforehand and outside the timing.
  std::vector<std::string> pieces;
  {
    std::ifstream in(file, std::ios::binary);
    std::string buf(static_cast<std::size_t>(fragment), '\0');
    // A short last read fails the stream, but gcount still tells how much arrived, so the
    // remainder is kept. With 9 MiB fragments, 100 MiB gives eleven full pieces and one of 1 MiB.
    // If the size divides evenly, one more read returns nothing and the break prevents an empty
    // piece.
    for (int i = 0; in; ++i) {
      in.read(buf.data(), fragment);
      if (in.gcount() == 0) break;
      pieces.push_back((dir / fmt::format("frag{}", i)).string());
      std::ofstream(pieces.back(), std::ios::binary).write(buf.data(), in.gcount());
    }
  }

  oa::KSOpenAPI api;
  api.AppID = kAppId;
  api.Secret = kSecret;
  api.Host = emulator.url;
  vorelink::cloudApi::Request grant;
  grant.Host = emulator.url;
  grant.SetPath("control/grant").SetMethod("POST").SetBody(R"({"state":"bench"})");
  oa::KSOpenAPI_Resp granted;
  (void)grant.DoReq_Resp(granted);  // a control answer carries no "result": only its body counts
  auto code = granted.Json().value("code", std::string());
  auto token = api.GetAccessToken(code);
  if (!token) {
    std::fprintf(stderr, "token: %s\n", token.error().Error().c_str());
    return 1;
  }

  // Throughput keeps the fastest round of each side, while memory keeps the worst round.
  double bestOurs = 0, bestCurl = 0;
  long peakAboveIdle = 0;
  for (int r = 0; r < rounds; ++r) {
    // ---- our client ----
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak-memory mark
    // The peak mark has just been reset, so the later VmHWM minus this value is the growth during
    // the upload: 20000 KiB idle and a mark of 28192 KiB make 8 MiB.
    long idle = StatusKiB("VmRSS:");
    auto t0 = Clock::now();
    std::ifstream in(file, std::ios::binary);
    auto up = api.UploadVideo_Chunk(*token, in, fragment);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!up) {
      std::fprintf(stderr, "upload: %s\n", up.error().Error().c_str());
      return 1;
    }
    peakAboveIdle = std::max(peakAboveIdle, StatusKiB("VmHWM:") - idle);
    bestOurs = std::max(bestOurs, mib / secs);

    // ---- curl: the same start, fragments and completion, one process, one connection ----
    t0 = Clock::now();
    // The upload token must be known before curl's command line can be built, so this request runs
    // here, within the time charged to curl.
    vorelink::cloudApi::Request start;
    start.Host = emulator.url;
    start.SetPath("openapi/photo/start_upload").SetMethod("POST");
    start.AddQuery("access_token", token->AccessToken).AddQuery("app_id", kAppId);
    oa::KSOpenAPI_Resp startResp;
    if (!start.DoReq_Resp(startResp)) return 1;
    auto uploadToken = startResp.Json().value("upload_token", std::string());
    std::vector<std::string> cmd = {"curl", "-s", "-o", "/dev/null", "-f"};
    // Fragment ids count from 0 and the completion request carries the total: twelve pieces use
    // ids 0 to 11 and a count of 12.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) cmd.push_back("--next");
      // Options do not carry over --next, hence the repetition. A header name with nothing after
      // the colon removes that header: without Expect, curl does not pause for a go-ahead before a
      // large body. The @ makes curl read the body from the file.
      cmd.insert(cmd.end(), {"-s", "-o", "/dev/null", "-H", "Content-Type:", "-H", "Expect:", "--data-binary",
                             "@" + pieces[i],
                             fmt::format("{}/api/upload/fragment?fragment_id={}&upload_token={}", emulator.url, i,
                                         uploadToken)});
    }
    // An empty body with its length, as our client sends it.
    cmd.insert(cmd.end(), {"--next", "-s", "-o", "/dev/null", "-H", "Content-Type:", "--data-binary", "",
                           fmt::format("{}/api/upload/complete?fragment_count={}&upload_token={}", emulator.url,
                                       pieces.size(), uploadToken)});
    if (Run(cmd) != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    // Starting the curl process is part of this time as well.
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    bestCurl = std::max(bestCurl, mib / secs);
  }

  std::printf("fragmented upload of %lld MiB in %zu fragments (best of %d)\n", static_cast<long long>(mib),
              pieces.size(), rounds);
  std::printf("  vorelink client  %8.1f MiB/s\n", bestOurs);
  std::printf("  curl             %8.1f MiB/s\n", bestCurl);
  // Above 1 our client is faster: 180 against 200 MiB/s prints 0.90.
  std::printf("  ratio            %8.2f x curl (goal >= 0.80)\n", bestOurs / bestCurl);
  std::printf("  client peak memory above idle: %.1f MiB (goal < 32 MiB)\n", peakAboveIdle / 1024.0);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
