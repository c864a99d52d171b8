#pragma once
// A stand-in for the publisher's cloud service on the loopback interface: users seeded
// from options, tokens with expiry, per-user copies of media-account lists, the latest
// release, the KuaiShou OAuth code relay, and a control surface for tests. All state is
// in memory and guarded by one mutex; the HTTP server runs on a thread this object owns.
#include <condition_variable>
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

namespace vorelink::cloud_emulator {

struct Options {
  std::vector<std::pair<std::string, std::string>> users;  // phone, password
  std::int64_t versionNum = 132;
  std::string versionTitle = "2.6.2";
  std::string versionUrl = "http://127.0.0.1/download";
  std::string versionDesc = "1、修复小红书，小红书商家发布问题";
  std::int64_t tokenTtlSeconds = 7 * 24 * 3600;
  std::string key;  // payload key; empty means config::Key("cloud.key")
};

// What reached a service endpoint, for tests to assert on.
struct RecordedRequest {
  std::string method;
  std::string path;  // without the leading "/"
  std::string rawQuery;
  std::optional<std::string> contentType;
  std::optional<std::string> token;
  std::string body;
  std::map<std::string, std::string> form;  // query and form values
};

enum class FailMode {
  Refuse,  // answer with the given code and message
  Hang,    // answer nothing until released or stopped
  Raw,     // answer the given body as it is, status 200
};

class CloudEmulator {
 public:
  explicit CloudEmulator(Options options);
  ~CloudEmulator();
  CloudEmulator(const CloudEmulator&) = delete;
  CloudEmulator& operator=(const CloudEmulator&) = delete;

  // Listens on host:port (0 picks a free port) and serves on a thread of its own. Can be
  // called again after Stop(), with the state kept, to bring the "cloud" back.
  sErr::Result<int> Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();
  int Port() const { return port_; }
  std::string BaseUrl() const;

  void AddUser(const std::string& phone, const std::string& password);
  void SetOAuthCode(const std::string& state, const std::string& code);
  // The next `count` calls of service endpoints fail in the given way.
  void FailNext(int count, FailMode mode, std::int64_t code = 500, std::string msgOrBody = "服务器繁忙");
  void ReleaseHangs();
  bool ExpireToken(const std::string& token);
  bool DisableToken(const std::string& token);
  void SetVersion(std::int64_t num, std::string title, std::string url, std::string desc);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // {"tasks": [...], "versions": [...], "terraces": {"<user id>": [...]}}
  nlohmann::json Pushed() const;

  // The envelope with `payload` encrypted under the emulator's key.
  std::string Envelope(std::int64_t code, const std::string& msg, const std::optional<nlohmann::json>& payload) const;

 private:
  struct User {
    std::int64_t id = 0;
    std::string phone;
    std::string password;
    std::string realName;
    std::int64_t lastLoginTime = 0;
  };
  struct Token {
    std::int64_t userId = 0;
    std::int64_t expiresAt = 0;
    bool disabled = false;
  };
  struct Account {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string terraceId;
    std::string only;
    std::string name;
    std::string avatar;
  };
  struct Failure {
    int remaining = 0;
    FailMode mode = FailMode::Refuse;
    std::int64_t code = 500;
    std::string text;
  };
  struct Answer {
    int status = 200;
    std::string body;
  };

  void Routes(httplib::Server& server);
  // Records the call and, when a failure is armed, the answer that replaces the normal one.
  std::optional<Answer> Intercept(const RecordedRequest& call);
  std::string Handle(const RecordedRequest& call);
  std::string HandleLocked(const RecordedRequest& call);
  std::string Control(const std::string& action, const std::string& body);
  const User* UserOfToken(const std::optional<std::string>& token) const;
  nlohmann::json UserJson(const User& user, const std::string& token, const Token& t) const;
  static nlohmann::json AccountJson(const Account& a);

  Options options_;
  std::string key_;
  mutable std::mutex mu_;
  std::condition_variable hangCv_;
  std::uint64_t hangGeneration_ = 0;
  bool stopping_ = false;
  std::vector<User> users_;
  std::map<std::string, Token> tokens_;
  std::vector<Account> accounts_;
  std::int64_t nextAccountId_ = 5001;
  std::map<std::string, std::string> oauthCodes_;
  Failure failure_;
  std::vector<RecordedRequest> requests_;
  nlohmann::json tasks_ = nlohmann::json::array();
  nlohmann::json versionPosts_ = nlohmann::json::array();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

}  // namespace vorelink::cloud_emulator
