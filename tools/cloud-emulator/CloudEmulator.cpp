/*
 * Answers the cloud's HTTP calls from lists held in memory. A service call becomes a
 * RecordedRequest and goes to Intercept, which logs it and may replace the answer; otherwise
 * Handle takes the lock and HandleLocked builds the reply, which Envelope wraps and encrypts.
 * Control calls bypass that path and change the same state through the public methods. mu_ is not
 * recursive, so code holding it must not call a public method that locks it. Stop has to wake
 * hanging calls before it joins the server thread.
 */
#include "CloudEmulator.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "config/Config.h"
#include "global/Aes.h"
#include "global/Strings.h"

namespace vorelink::cloud_emulator {

namespace {

using nlohmann::json;

// Upper limit for a hanging call, so one that nobody releases still ends.
constexpr auto kMaxHang = std::chrono::seconds(60);
// These codes travel inside the JSON envelope; the HTTP status stays 200 even when a service call
// is refused.
constexpr std::int64_t kCodeOk = 200;
constexpr std::int64_t kCodeBadRequest = 400;
constexpr std::int64_t kCodeUnauthorized = 401;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string RandomBytes(std::size_t n) {
  // One generator per thread: Envelope also runs on server threads that do not hold mu_, and a
  // shared generator would need a lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

std::string RandomHex(std::size_t bytes) {
  std::string out;
  // Reading the bytes as unsigned keeps them in 0 to 255, so each gives exactly two digits: 10
  // becomes "0a", 255 becomes "ff".
  for (unsigned char c : RandomBytes(bytes)) out += fmt::format("{:02x}", c);
  return out;
}

// A missing value and an empty one both come back as "", so callers cannot tell them apart.
std::string Param(const RecordedRequest& call, const std::string& name) {
  auto it = call.form.find(name);
  return it == call.form.end() ? std::string() : it->second;
}

// Routes registers these paths and HandleLocked answers them by name, so a new endpoint needs a
// row here and a branch there.
const char* const kServicePaths[][2] = {
    {"POST", "post-user-login"},   {"GET", "user-info"}, {"POST", "post-user-terrace"},
    {"GET", "user-terrace"},       {"POST", "post-user-terrace-delete"}, {"POST", "task"},
    {"GET", "version"},            {"POST", "version-post"}, {"GET", "kuaishou-code"},
};

}  // namespace

CloudEmulator::CloudEmulator(Options options) : options_(std::move(options)) {
  // The argument has been moved from, so options_ is read here. key_ does not change afterwards,
  // which lets Envelope read it without the lock. With no key given, the configuration must be
  // loaded before construction.
  key_ = options_.key.empty() ? config::Key("cloud.key") : options_.key;
  for (const auto& [phone, password] : options_.users) AddUser(phone, password);
}

// Destroying a std::thread that is still joinable ends the process, so the server thread is joined
// first.
CloudEmulator::~CloudEmulator() { Stop(); }

// Shows port 0 until a Start has succeeded; after Stop it still names the last address.
std::string CloudEmulator::BaseUrl() const { return fmt::format("http://{}:{}", host_, port_); }

sErr::Result<int> CloudEmulator::Start(const std::string& host, int port) {
  Stop();
  {
    std::lock_guard lock(mu_);
    // The Stop above left this true; unless it is cleared, every later Hang would be released at
    // once.
    stopping_ = false;
  }
  auto server = std::make_unique<httplib::Server>();
  Routes(*server);
  // Binding happens here and not on the new thread, so a port in use is reported to the caller.
  // Both ways of binding end in one number, with -1 for failure.
  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return sErr::Fail(fmt::format("cloud-emulator: cannot listen on {}:{}", host, port));
  host_ = host;
  port_ = bound;
  server_ = std::move(server);
  // The thread keeps a bare pointer to the server, which stays valid because Stop joins before it
  // resets server_.
  thread_ = std::thread([srv = server_.get()] { srv->listen_after_bind(); });
  // A stop() that comes before the accept loop runs would be lost and Stop() would wait
  // for ever, so Start returns only once the server is running.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return bound;
}

// May be called repeatedly or before Start: without a server or a joinable thread those steps do
// nothing. Users, tokens and records are kept.
void CloudEmulator::Stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that a handler between testing its condition and going to sleep cannot
    // miss the wake-up. Otherwise the join below could wait until kMaxHang runs out.
    stopping_ = true;
  }
  hangCv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void CloudEmulator::AddUser(const std::string& phone, const std::string& password) {
  std::lock_guard lock(mu_);
  // A known phone only gets the new password; its id, and so its tokens and accounts, stay as they
  // were.
  for (auto& u : users_) {
    if (u.phone == phone) {
      u.password = password;
      return;
    }
  }
  User u;
  // Counting gives unique ids (1001, 1002, ...) only because users are never removed from the
  // list.
  u.id = 1001 + static_cast<std::int64_t>(users_.size());
  u.phone = phone;
  u.password = password;
  // The name ends in the last four bytes of the phone: "0001234" has 7, so substr(3) gives "1234".
  // A phone of four or fewer is used whole.
  u.realName = "用户" + phone.substr(phone.size() > 4 ? phone.size() - 4 : 0);
  users_.push_back(std::move(u));
}

void CloudEmulator::SetOAuthCode(const std::string& state, const std::string& code) {
  std::lock_guard lock(mu_);
  oauthCodes_[state] = code;
}

void CloudEmulator::FailNext(int count, FailMode mode, std::int64_t code, std::string msgOrBody) {
  std::lock_guard lock(mu_);
  // Replaces whatever was armed before, remaining count included; a count of 0 or less disarms.
  failure_ = Failure{count, mode, code, std::move(msgOrBody)};
}

void CloudEmulator::ReleaseHangs() {
  {
    std::lock_guard lock(mu_);
    // A waiting call compares this number with the one it saw on arrival, so a release ends the
    // calls waiting now and leaves later ones hanging.
    ++hangGeneration_;
  }
  hangCv_.notify_all();
}

bool CloudEmulator::ExpireToken(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return false;
  // One second ago satisfies the check in UserOfToken at once, even for a token that had 0 and
  // would never have expired.
  it->second.expiresAt = Now() - 1;
  return true;
}

bool CloudEmulator::DisableToken(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return false;
  it->second.disabled = true;
  return true;
}

void CloudEmulator::SetVersion(std::int64_t num, std::string title, std::string url, std::string desc) {
  std::lock_guard lock(mu_);
  options_.versionNum = num;
  options_.versionTitle = std::move(title);
  options_.versionUrl = std::move(url);
  options_.versionDesc = std::move(desc);
}

std::vector<RecordedRequest> CloudEmulator::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void CloudEmulator::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

json CloudEmulator::Pushed() const {
  std::lock_guard lock(mu_);
  json terraces = json::object();
  // Indexing a new user id creates a null that push_back turns into an array; users without
  // accounts get no entry.
  for (const auto& a : accounts_) terraces[std::to_string(a.userId)].push_back(AccountJson(a));
  return json{{"tasks", tasks_}, {"versions", versionPosts_}, {"terraces", terraces}};
}

// Takes no lock, so it can be called with or without mu_ held. Without a payload "data" is an
// empty string; if encryption fails, the caller's code is replaced by 500 and the reason goes into
// the message.
std::string CloudEmulator::Envelope(std::int64_t code, const std::string& msg, const std::optional<json>& payload) const {
  std::string data;
  if (payload) {
    auto hex = global::AesEncryptHex(payload->dump(), key_, RandomBytes(16));
    if (!hex) return json{{"code", 500}, {"msg", "encrypt: " + hex.error().Error()}, {"data", ""}}.dump();
    data = std::move(*hex);
  }
  return json{{"code", code}, {"msg", msg}, {"data", data}}.dump();
}

void CloudEmulator::Routes(httplib::Server& server) {
  for (const auto& [method, path] : kServicePaths) {
    // One handler serves all the paths; it captures only this, and HandleLocked later picks the
    // branch from the request's path.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest call;
      call.method = req.method;
      call.path = req.path.substr(1);
      if (auto q = req.target.find('?'); q != std::string::npos) call.rawQuery = req.target.substr(q + 1);
      // Header fields stay unset when the header is absent, so a test can tell that from an empty
      // header.
      if (req.has_header("Content-Type")) call.contentType = req.get_header_value("Content-Type");
      if (req.has_header("token")) call.token = req.get_header_value("token");
      call.body = req.body;
      // emplace keeps the first value of a repeated name, and these go in before the multipart
      // parts, so they win over a part of the same name.
      for (const auto& [k, v] : req.params) call.form.emplace(k, v);
      // A multipart body is parsed away by the server: keep file names as form values
      // and the file contents as the body.
      for (const auto& [k, f] : req.files) {
        call.form.emplace(k, f.filename.empty() ? f.content : f.filename);
        if (!f.filename.empty()) call.body += f.content;
      }
      // Runs before Handle, so a call that is made to fail leaves the users, tokens and pushed
      // data untouched.
      if (auto answer = Intercept(call)) {
        res.status = answer->status;
        res.set_content(answer->body, "application/json");
        return;
      }
      res.set_content(Handle(call), "application/json");
    };
    if (std::string_view(method) == "GET") {
      server.Get(std::string("/") + path, handler);
    } else {
      server.Post(std::string("/") + path, handler);
    }
  }
  // Where the KuaiShou open platform sends the user's browser after the authorisation:
  // the code is kept under its state for "kuaishou-code", as the real cloud does.
  server.Get("/kuaishou-login", [this](const httplib::Request& req, httplib::Response& res) {
    std::string state = req.get_param_value("state");
    std::string code = req.get_param_value("code");
    // An absent parameter reads as "", so this refuses both missing and empty values.
    if (state.empty() || code.empty()) {
      res.status = 400;
      res.set_content("<!doctype html><meta charset=\"utf-8\"><title>授权失败</title><p>授权失败：缺少 code 或 state</p>",
                      "text/html; charset=utf-8");
      return;
    }
    SetOAuthCode(state, code);
    res.set_content("<!doctype html><meta charset=\"utf-8\"><title>授权成功</title><p id=\"ks-login-ok\">授权成功，请回到 Vorelink 控制台。</p>",
                    "text/html; charset=utf-8");
  });
  // Control calls do not pass through Intercept: they are not recorded, use up no armed failure
  // and still work while service calls hang.
  server.Post(R"(/control/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string answer;
    try {
      answer = Control(req.matches[1], req.body);
    } catch (const json::exception&) {
      answer.clear();  // a member of the wrong type is a bad control call, not a crash
    }
    // Control returns an empty string for any call it rejects.
    if (answer.empty()) {
      res.status = 400;
      res.set_content(R"({"ok":false})", "application/json");
      return;
    }
    res.set_content(answer, "application/json");
  });
  server.Get("/control/requests", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    // Requests() hands over a copy, so the list is built without holding the lock. An absent
    // header is written as null.
    for (const auto& r : Requests()) {
      list.push_back({{"method", r.method}, {"path", r.path}, {"query", r.rawQuery},
                      {"contentType", r.contentType ? json(*r.contentType) : json()},
                      {"token", r.token ? json(*r.token) : json()}, {"body", r.body}, {"form", r.form}});
    }
    res.set_content(list.dump(), "application/json");
  });
  server.Get("/control/pushed", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(Pushed().dump(), "application/json");
  });
}

std::optional<CloudEmulator::Answer> CloudEmulator::Intercept(const RecordedRequest& call) {
  std::unique_lock lock(mu_);
  // Recorded before the failure check, so refused and hanging calls show up in Requests() too.
  requests_.push_back(call);
  if (failure_.remaining <= 0) return std::nullopt;
  --failure_.remaining;
  // Copied because FailNext may overwrite failure_ once the lock is released, as it is during a
  // hang.
  Failure f = failure_;
  switch (f.mode) {
    case FailMode::Refuse:
      lock.unlock();
      return Answer{200, Envelope(f.code, f.text, std::nullopt)};
    case FailMode::Raw:
      return Answer{200, f.text};
    case FailMode::Hang: {
      auto generation = hangGeneration_;
      // The wait gives up mu_, so other calls go on meanwhile. Release, Stop and the time limit
      // all lead to the same 503 answer.
      hangCv_.wait_for(lock, kMaxHang, [&] { return stopping_ || hangGeneration_ != generation; });
      lock.unlock();
      return Answer{200, Envelope(503, "released", std::nullopt)};
    }
  }
  return std::nullopt;
}

std::string CloudEmulator::Handle(const RecordedRequest& call) {
  std::lock_guard lock(mu_);
  return HandleLocked(call);
}

// Null when the token is absent, unknown, disabled or expired. The pointer leads into users_, so
// it holds only under mu_ and until a user is added.
const CloudEmulator::User* CloudEmulator::UserOfToken(const std::optional<std::string>& token) const {
  if (!token) return nullptr;
  auto it = tokens_.find(*token);
  if (it == tokens_.end() || it->second.disabled) return nullptr;
  // An expiry of 0 means never; otherwise the token is already invalid in the second it names, so
  // one expiring at 1000 fails when Now() is 1000.
  if (it->second.expiresAt > 0 && it->second.expiresAt <= Now()) return nullptr;
  for (const auto& u : users_) {
    if (u.id == it->second.userId) return &u;
  }
  return nullptr;
}

json CloudEmulator::UserJson(const User& user, const std::string& token, const Token& t) const {
  return json{{"id", user.id},           {"phone", user.phone},        {"avatar", ""},
              {"real_name", user.realName}, {"token", token},          {"token_time", t.expiresAt},
              {"last_login_time", user.lastLoginTime}};
}

json CloudEmulator::AccountJson(const Account& a) {
  return json{{"id", a.id},   {"user_id", a.userId}, {"terrace_id", a.terraceId},
              {"only", a.only}, {"name", a.name},    {"avatar", a.avatar}};
}

std::string CloudEmulator::HandleLocked(const RecordedRequest& call) {
  const std::string& path = call.path;
  if (path == "post-user-login") {
    auto phone = Param(call, "phone");
    for (auto& u : users_) {
      if (u.phone != phone) continue;
      // Phones are unique in users_, so the search ends here; a wrong password gets the same
      // answer as an unknown phone.
      if (u.password != Param(call, "password")) break;
      std::string token = RandomHex(16);
      // A lifetime of 604800 sets the expiry to Now() + 604800; zero or less stores 0. Earlier
      // tokens of the user stay valid.
      Token t{u.id, options_.tokenTtlSeconds > 0 ? Now() + options_.tokenTtlSeconds : 0, false};
      tokens_[token] = t;
      // Set before UserJson runs, so the answer already shows this login.
      u.lastLoginTime = Now();
      return Envelope(kCodeOk, "登录成功", UserJson(u, token, t));
    }
    return Envelope(kCodeBadRequest, "账号或密码错误", std::nullopt);
  }
  if (path == "version") {
    return Envelope(kCodeOk, "success",
                    json{{"id", options_.versionNum}, {"title", options_.versionTitle},
                         {"url", options_.versionUrl}, {"content", options_.versionDesc}});
  }
  if (path == "kuaishou-code") {
    auto it = oauthCodes_.find(Param(call, "state"));
    // An unknown state is no error: the code is just empty, so a client can ask again until it
    // arrives. Reading does not remove it.
    return Envelope(kCodeOk, "success", json{{"code", it == oauthCodes_.end() ? "" : it->second}});
  }

  // The branches above need no login; everything below acts for the user found here.
  const User* user = UserOfToken(call.token);
  if (user == nullptr) return Envelope(kCodeUnauthorized, "用户身份已过期，请重新登录", std::nullopt);

  if (path == "user-info") {
    // UserOfToken found a user, so the token is present and in the map, and at() cannot throw.
    return Envelope(kCodeOk, "success", UserJson(*user, *call.token, tokens_.at(*call.token)));
  }
  if (path == "post-user-terrace") {
    auto terrace = Param(call, "terrace_id");
    auto only = Param(call, "only");
    if (terrace.empty() || only.empty()) return Envelope(kCodeBadRequest, "参数错误", std::nullopt);
    // User, terrace_id and only together identify an account, so pushing it again updates the
    // entry and keeps its id.
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) {
      return a.userId == user->id && a.terraceId == terrace && a.only == only;
    });
    if (it == accounts_.end()) {
      accounts_.push_back(Account{nextAccountId_++, user->id, terrace, only, {}, {}});
      // push_back may move the elements, so the iterator has to be fetched again.
      it = std::prev(accounts_.end());
    }
    it->name = Param(call, "name");
    it->avatar = Param(call, "avatar");
    return Envelope(kCodeOk, "success", AccountJson(*it));
  }
  if (path == "user-terrace") {
    json list = json::array();
    for (const auto& a : accounts_) {
      if (a.userId == user->id) list.push_back(AccountJson(a));
    }
    return Envelope(kCodeOk, "success", list);
  }
  if (path == "post-user-terrace-delete") {
    // The ids come as one list such as "5001,5003" and are compared as text. Unknown ids and those
    // of other users are skipped, and the answer is still a success.
    auto ids = global::SplitNonEmpty(Param(call, "id"), ",");
    std::erase_if(accounts_, [&](const Account& a) {
      return a.userId == user->id && std::find(ids.begin(), ids.end(), std::to_string(a.id)) != ids.end();
    });
    return Envelope(kCodeOk, "success", std::nullopt);
  }
  if (path == "task") {
    // Parsing with exceptions off yields a discarded value for bad text; a missing "task" is empty
    // text and is refused the same way.
    auto parsed = json::parse(Param(call, "task"), nullptr, false);
    if (parsed.is_discarded()) return Envelope(kCodeBadRequest, "task 格式错误", std::nullopt);
    tasks_.push_back(json{{"userId", user->id}, {"raw", Param(call, "task")}, {"task", parsed}});
    return Envelope(kCodeOk, "success", std::nullopt);
  }
  if (path == "version-post") {
    versionPosts_.push_back(json{{"userId", user->id}, {"version", Param(call, "version")}});
    return Envelope(kCodeOk, "success", std::nullopt);
  }
  return Envelope(404, "not found", std::nullopt);
}

// The methods called here lock mu_ themselves, so it must not be held. An empty body counts as {},
// and an empty result means failure.
std::string CloudEmulator::Control(const std::string& action, const std::string& body) {
  json args = json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return {};
  auto text = [&](const char* name) { return args.value(name, std::string()); };
  const json ok = {{"ok", true}};
  if (action == "oauth-code") {
    SetOAuthCode(text("state"), text("code"));
  } else if (action == "fail") {
    auto mode = text("mode");
    // A missing or unknown mode counts as refuse. With {"count":2,"mode":"raw","body":"x"} the
    // next two service calls answer just x.
    FailMode m = mode == "hang" ? FailMode::Hang : mode == "raw" ? FailMode::Raw : FailMode::Refuse;
    std::string payload = m == FailMode::Raw ? text("body") : args.value("msg", std::string("服务器繁忙"));
    FailNext(args.value("count", 1), m, args.value("code", std::int64_t{500}), payload);
  } else if (action == "release") {
    ReleaseHangs();
  } else if (action == "token") {
    // Any action other than "disable", even none, expires the token.
    bool found = text("action") == "disable" ? DisableToken(text("token")) : ExpireToken(text("token"));
    if (!found) return {};
  } else if (action == "version") {
    // Replaces all four values: a member left out becomes 0 or empty and does not keep its old
    // value.
    SetVersion(args.value("id", std::int64_t{0}), text("title"), text("url"), text("content"));
  } else if (action == "user") {
    AddUser(text("phone"), text("password"));
  } else if (action == "reset") {
    // Clears only the recorded requests; users, tokens, pushed data and an armed failure remain.
    ClearRequests();
  } else {
    return {};
  }
  return ok.dump();
}

}  // namespace vorelink::cloud_emulator
