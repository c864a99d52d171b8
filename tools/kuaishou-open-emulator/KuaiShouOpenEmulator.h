#pragma once
// A stand-in for the KuaiShou open platform on the loopback interface: the authorisation
// page (which sends the browser to the redirect address with a code, as the platform
// does), the token and refresh endpoints with expiry, user info, whole and fragmented
// uploads, publishing, the video list, info and deletion, and knobs for faults. All state
// is in memory under one mutex; the HTTP server runs on a thread this object owns.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace httplib {
class Server;
}

namespace vorelink::ks_open_emulator {

struct Options {
  std::string appId = "ks000000000000000001";
  std::string appSecret = "emulatorSecret00000000";
  std::int64_t accessTtl = 172800;        // seconds
  std::int64_t refreshTtl = 180 * 86400;  // seconds
  std::string openId = "f1a2b3c4d5e6";
  std::string name = "快手开放平台用户";
  std::string head = "";
  // The authorisation page grants at once instead of showing its button.
  bool autoGrant = false;
  // Keep nothing of uploaded bytes but their count and checksum (the benchmark).
  bool countOnly = true;
};

// What reached an endpoint.
struct Call {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::optional<std::string> contentType;
  std::map<std::string, std::string> form;  // multipart fields; a file part gives its size
  std::size_t bodySize = 0;
};

struct Video {
  std::string photoId;
  std::string caption;
  std::string goods;
  std::string domain;
  std::string secondDomain;
  std::int64_t publishTime = 0;
  std::int64_t createTime = 0;
  std::int64_t bytes = 0;
  bool hasCover = false;
};

// Results the emulator answers for a passing trouble. The platform's own values for these
// are not known; they only need to lie outside the refused-token results 100200108-111.
inline constexpr std::int64_t kResultSystemBusy = 100500001;
inline constexpr std::int64_t kResultRateLimited = 100429001;
inline constexpr std::int64_t kResultServerError = 100500000;
// The platform's refusal of a refresh token.
inline constexpr std::int64_t kResultRefreshInvalid = 100200111;

// One armed fault: the next `count` calls whose path starts with `path` (empty: any).
// Business: status 200 with the envelope {"result", "error_msg"}; HttpError: `status`
// with an HTML page; Slow: the answer is held back `delayMs`; Answer: `status` with the
// envelope (the platform says why it cannot serve); Garbage: status 200 with a body that
// is not JSON.
struct Fault {
  enum class Kind { Business, HttpError, Slow, Answer, Garbage };
  Kind kind = Kind::Business;
  std::string path;
  int count = 1;
  std::int64_t result = 100200110;
  std::string message = "access_token invalid";
  int status = 500;
  int delayMs = 0;

  // 503 "系统繁忙".
  static Fault SystemBusy(std::string path, int count = 1) {
    return {Kind::Answer, std::move(path), count, kResultSystemBusy, "系统繁忙", 503};
  }
  // 429, the caller sent too many requests.
  static Fault RateLimited(std::string path, int count = 1) {
    return {Kind::Answer, std::move(path), count, kResultRateLimited, "请求过于频繁，请稍后再试", 429};
  }
  // A 5xx with the envelope.
  static Fault ServerError(std::string path, int status = 500, int count = 1) {
    return {Kind::Answer, std::move(path), count, kResultServerError, "服务内部错误", status};
  }
  static Fault Garbage(std::string path, int count = 1) { return {Kind::Garbage, std::move(path), count}; }
  // The refresh token is refused (whatever its state in the emulator).
  static Fault InvalidGrant(std::string path = "/oauth2/refresh_token", int count = 1) {
    return {Kind::Business, std::move(path), count, kResultRefreshInvalid, "refresh_token invalid"};
  }
};

class KuaiShouOpenEmulator {
 public:
  explicit KuaiShouOpenEmulator(Options options = {});
  ~KuaiShouOpenEmulator();
  KuaiShouOpenEmulator(const KuaiShouOpenEmulator&) = delete;
  KuaiShouOpenEmulator& operator=(const KuaiShouOpenEmulator&) = delete;

  sErr::Result<int> Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();
  std::string BaseUrl() const;

  // The code the authorisation page would hand out for `state`.
  std::string Grant(const std::string& state);
  void AddFault(Fault fault);
  void ClearFaults();
  // Makes the access token (or every one when empty) expired; the refresh token too.
  void ExpireAccess(const std::string& accessToken = "");
  void ExpireRefresh(const std::string& refreshToken = "");
  void SetOmitOpenIdOnRefresh(bool omit);
  void SetAutoGrant(bool on);
  // Lifetime of access tokens issued from now on.
  void SetAccessTtl(std::int64_t seconds);
  // Adds a published video directly (list tests).
  std::string AddVideo(const std::string& caption);

  std::vector<Call> Calls() const;
  std::vector<Call> CallsTo(const std::string& path) const;
  void ClearCalls();
  std::vector<Video> Videos() const;
  // Bytes and checksum of a completed upload by its token.
  std::optional<std::pair<std::int64_t, std::uint64_t>> Upload(const std::string& uploadToken) const;
  // A token pair issued as by the token endpoint (tests that need a logged-in account).
  nlohmann::json IssueToken();

 private:
  struct Token {
    std::string access;
    std::string refresh;
    std::int64_t accessExpires = 0;
    std::int64_t refreshExpires = 0;
    bool active = true;
  };
  struct UploadState {
    std::int64_t bytes = 0;
    std::uint64_t checksum = 0;
    std::map<std::int64_t, std::pair<std::int64_t, std::uint64_t>> fragments;
    bool complete = false;
    bool used = false;
  };
  struct Answer {
    Answer(int s, std::string b, std::string t = "application/json", std::string l = "")
        : status(s), body(std::move(b)), type(std::move(t)), location(std::move(l)) {}
    int status;
    std::string body;
    std::string type;
    std::string location;
  };

  void Routes(httplib::Server& server);
  Answer Dispatch(const Call& call, const std::string& body);
  Answer HandleLocked(const Call& call, const std::string& body);
  nlohmann::json TokenJsonLocked(bool withOpenId);
  bool AccessOk(const Call& call) const;
  std::string Control(const std::string& action, const nlohmann::json& body);

  Options options_;
  mutable std::mutex mu_;
  std::vector<Token> tokens_;
  std::map<std::string, std::string> codes_;  // code -> state
  std::map<std::string, UploadState> uploads_;
  std::vector<Video> videos_;
  std::vector<Fault> faults_;
  std::vector<Call> calls_;
  bool omitOpenIdOnRefresh_ = false;
  std::uint64_t serial_ = 0;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

}  // namespace vorelink::ks_open_emulator
