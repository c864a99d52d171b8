/*
 * Answers the HTTP calls of a short-video open platform from in-memory state. Routes turns each
 * platform request into a Call, Dispatch records it and applies at most one armed fault, and
 * HandleLocked works out the answer from the tokens, codes, uploads and videos. The usual path is
 * a code from the authorisation step, exchanged for a token pair, then an upload token, the bytes,
 * and a publish that turns the upload into a Video. Requests under /control and the public setters
 * change or read the same state beside that path. Handlers run on the server's threads, so this
 * state is touched only under mu_, which isn't recursive: code already holding it must not call
 * the public methods that lock it.
 */
#include "KuaiShouOpenEmulator.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <random>

#include <fmt/format.h>

namespace vorelink::ks_open_emulator {

using nlohmann::json;

namespace {

// Result values carried in the JSON envelope. Most refusals go out with HTTP status 200, so a
// client has to read this value rather than the status to notice one.
constexpr std::int64_t kResultOk = 1;
constexpr std::int64_t kResultBadApp = 100200100;
constexpr std::int64_t kResultBadCode = 100200107;
// The same value as the default result of a Fault, so a business fault with no other settings
// looks to the client like a refused access token.
constexpr std::int64_t kResultAccessInvalid = 100200110;
constexpr std::int64_t kResultBadParam = 100400001;
constexpr std::int64_t kResultUploadInvalid = 100400002;
constexpr std::int64_t kResultPhotoMissing = 100400003;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Gives two hex digits per byte, so 16 bytes make 32 characters. Each thread seeds its own
// generator once, which is why this needs no lock.
std::string RandomHex(std::size_t bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rng() & 0xff));
  return out;
}

// FNV-1a, continued across fragments so that whole and fragmented uploads compare.
constexpr std::uint64_t kFnvStart = 1469598103934665603ULL;
// Takes the running state and returns the new one: feeding "ab" and then "c" into the returned
// state ends at the same value as feeding "abc" at once.
std::uint64_t Fnv(std::uint64_t state, const std::string& bytes) {
  for (unsigned char c : bytes) {
    state ^= c;
    state *= 1099511628211ULL;
  }
  return state;
}

// Percent-encodes everything outside the unreserved URL characters, byte by byte, so "a b/c"
// becomes "a%20b%2Fc" and a UTF-8 character becomes several escapes. The loop variable is unsigned
// because isalnum is undefined for negative values.
std::string Escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Makes request values fit for page text and double-quoted attributes. Single quotes pass
// unchanged, so don't put the result in a single-quoted attribute.
std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// An absent parameter and an empty one both come back as an empty string; callers can't tell them
// apart.
std::string Q(const Call& call, const std::string& name) {
  auto it = call.query.find(name);
  return it == call.query.end() ? std::string() : it->second;
}

// Builds only the body text; the caller picks the HTTP status. Inside this namespace it is
// distinct from sErr::Fail, which Start uses for its error result.
std::string Fail(std::int64_t result, const std::string& message) {
  return json{{"result", result}, {"error_msg", message}}.dump();
}

// Inserts both arguments as they are, so the caller must run HtmlEscape on request values first.
std::string Page(const std::string& title, const std::string& body) {
  return fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body>{}</body></html>",
                     title, body);
}

// Times are kept in seconds and create_time goes out in milliseconds: 1700000000 becomes
// 1700000000000. "pending" is worked out afresh for each answer, so it turns false once
// publishTime is reached without any update to the stored video; a publishTime of 0 is never
// pending.
json VideoJson(const Video& v) {
  return json{{"photo_id", v.photoId},      {"caption", v.caption},
              {"cover", v.hasCover ? "https://static.example/cover/" + v.photoId + ".jpg" : ""},
              {"play_url", "https://static.example/play/" + v.photoId}, {"create_time", v.createTime * 1000},
              {"like_count", 0},            {"comment_count", 0},
              {"view_count", 0},            {"pending", v.publishTime > Now()}};
}

}  // namespace

KuaiShouOpenEmulator::KuaiShouOpenEmulator(Options options) : options_(std::move(options)) {}
KuaiShouOpenEmulator::~KuaiShouOpenEmulator() { Stop(); }

// Reads host_ and port_ without mu_, so HandleLocked can call it while holding the mutex. Start
// sets both before the server thread exists.
std::string KuaiShouOpenEmulator::BaseUrl() const { return fmt::format("http://{}:{}", host_, port_); }

// Replaces a running server if there is one, and returns the port actually bound. Tokens, uploads,
// videos and recorded calls survive a restart, as neither Start nor Stop clears them.
sErr::Result<int> KuaiShouOpenEmulator::Start(const std::string& host, int port) {
  Stop();
  auto server = std::make_unique<httplib::Server>();
  // 64 MiB (67108864 bytes) is the largest request body; a bigger upload has to go in fragments.
  server->set_payload_max_length(64ULL << 20);
  Routes(*server);
  // Binding happens here rather than on the thread, so a failure can be returned to the caller and
  // the port chosen for 0 is known at once.
  int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return sErr::Fail(fmt::format("kuaishou-open-emulator: cannot listen on {}:{}", host, port));
  host_ = host;
  port_ = bound;
  server_ = std::move(server);
  // The thread holds a plain pointer; server_ keeps ownership and must outlive it, which Stop
  // ensures by joining before the reset.
  thread_ = std::thread([srv = server_.get()] { srv->listen_after_bind(); });
  // Waits up to 5 seconds (500 steps of 10 ms) for the accept loop, so that a Stop straight after
  // Start meets a running server.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return bound;
}

// The order matters: stop makes the listen call return, join waits for the thread to leave the
// server, and only then is the server destroyed. Calling it again, or before any Start, does
// nothing. It doesn't take mu_, since handlers still finishing need that mutex.
void KuaiShouOpenEmulator::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

// Stores the code just as the authorisation redirect does, so it can be exchanged once at
// /oauth2/access_token.
std::string KuaiShouOpenEmulator::Grant(const std::string& state) {
  std::lock_guard lock(mu_);
  std::string code = RandomHex(16);
  codes_[code] = state;
  return code;
}

void KuaiShouOpenEmulator::AddFault(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void KuaiShouOpenEmulator::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

void KuaiShouOpenEmulator::ExpireAccess(const std::string& accessToken) {
  std::lock_guard lock(mu_);
  for (auto& t : tokens_) {
    // Validity needs an expiry later than Now(), so one second in the past is refused at once,
    // even within the same clock second.
    if (accessToken.empty() || t.access == accessToken) t.accessExpires = Now() - 1;
  }
}

void KuaiShouOpenEmulator::ExpireRefresh(const std::string& refreshToken) {
  std::lock_guard lock(mu_);
  for (auto& t : tokens_) {
    if (refreshToken.empty() || t.refresh == refreshToken) t.refreshExpires = Now() - 1;
  }
}

void KuaiShouOpenEmulator::SetOmitOpenIdOnRefresh(bool omit) {
  std::lock_guard lock(mu_);
  omitOpenIdOnRefresh_ = omit;
}

void KuaiShouOpenEmulator::SetAutoGrant(bool on) {
  std::lock_guard lock(mu_);
  options_.autoGrant = on;
}

void KuaiShouOpenEmulator::SetAccessTtl(std::int64_t seconds) {
  std::lock_guard lock(mu_);
  options_.accessTtl = seconds;
}

std::string KuaiShouOpenEmulator::AddVideo(const std::string& caption) {
  std::lock_guard lock(mu_);
  Video v;
  // The serial only grows and is shared with publishing, so ids stay unique even after deletions:
  // the first video is "3x1001", the next "3x1002".
  v.photoId = fmt::format("3x{}", 1000 + ++serial_);
  v.caption = caption;
  v.createTime = Now();
  videos_.push_back(v);
  return v.photoId;
}

std::vector<Call> KuaiShouOpenEmulator::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Filters the copy returned by Calls(), which does the locking; taking mu_ here as well would
// deadlock. The path must match exactly, unlike the prefix match of faults.
std::vector<Call> KuaiShouOpenEmulator::CallsTo(const std::string& path) const {
  std::vector<Call> out;
  for (auto& c : Calls()) {
    if (c.path == path) out.push_back(c);
  }
  return out;
}

void KuaiShouOpenEmulator::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

std::vector<Video> KuaiShouOpenEmulator::Videos() const {
  std::lock_guard lock(mu_);
  return videos_;
}

// Empty for an unknown token and for an upload still in progress. A fragmented upload yields the
// same pair as a whole upload of the same bytes.
std::optional<std::pair<std::int64_t, std::uint64_t>> KuaiShouOpenEmulator::Upload(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = uploads_.find(token);
  if (it == uploads_.end() || !it->second.complete) return std::nullopt;
  return std::make_pair(it->second.bytes, it->second.checksum);
}

json KuaiShouOpenEmulator::IssueToken() {
  std::lock_guard lock(mu_);
  return TokenJsonLocked(true);
}

// Creates and stores a fresh pair; the caller must hold mu_. The lifetimes are read from options_
// now, so later changes don't affect pairs already issued. push_back may move tokens_, so
// references into it are invalid after this call.
json KuaiShouOpenEmulator::TokenJsonLocked(bool withOpenId) {
  Token t{"ksat_" + RandomHex(16), "ksrt_" + RandomHex(16), Now() + options_.accessTtl, Now() + options_.refreshTtl,
          true};
  tokens_.push_back(t);
  json out{{"result", kResultOk},
           {"access_token", t.access},
           {"expires_in", options_.accessTtl},
           {"refresh_token", t.refresh},
           {"refresh_token_expires_in", options_.refreshTtl},
           {"scopes", {"user_info", "user_base", "user_video_info", "user_video_publish", "user_video_delete"}}};
  if (withOpenId) out["open_id"] = options_.openId;
  return out;
}

// Caller must hold mu_. Only active pairs count, so refreshing also ends the old access token.
// With a lifetime of 60 a token issued at second 1000 works through 1059 and is refused at 1060.
bool KuaiShouOpenEmulator::AccessOk(const Call& call) const {
  if (Q(call, "app_id") != options_.appId) return false;
  auto token = Q(call, "access_token");
  for (const auto& t : tokens_) {
    if (t.active && t.access == token) return t.accessExpires > Now();
  }
  return false;
}

void KuaiShouOpenEmulator::Routes(httplib::Server& server) {
  // Shared by all platform endpoints. It builds the Call from the request alone, without the lock;
  // Dispatch takes mu_ afterwards.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Call call;
    call.method = req.method;
    call.path = req.path;
    // Only the query: a multipart body is recorded field by field below.
    if (auto q = req.target.find('?'); q != std::string::npos) {
      httplib::Params params;
      httplib::detail::parse_query_text(req.target.substr(q + 1), params);
      // emplace keeps the entry met first when a parameter name is repeated.
      for (const auto& [k, v] : params) call.query.emplace(k, v);
    }
    if (req.has_header("Content-Type")) call.contentType = req.get_header_value("Content-Type");
    call.bodySize = req.body.size();
    for (const auto& [k, f] : req.files) {
      call.form[k] = f.filename.empty() ? f.content : fmt::format("<file {} bytes>", f.content.size());
    }
    Answer answer = Dispatch(call, req.body);
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    res.set_content(answer.body, answer.type);
  };
  // The method is settled by registration here; HandleLocked looks only at the path. A new
  // endpoint therefore needs an entry in one of these two lists as well as a branch there.
  for (const char* path : {"/", "/oauth2/authorize", "/oauth2/connect", "/oauth2/grant", "/oauth2/access_token",
                           "/oauth2/refresh_token", "/openapi/user_info", "/openapi/user_phone",
                           "/openapi/photo/list", "/openapi/photo/info"}) {
    server.Get(path, handler);
  }
  for (const char* path : {"/openapi/photo/start_upload", "/api/upload", "/api/upload/fragment",
                           "/api/upload/complete", "/openapi/photo/publish", "/openapi/photo/delete"}) {
    server.Post(path, handler);
  }
  // Control requests bypass Dispatch, so they are neither recorded as calls nor hit by armed
  // faults.
  server.Post(R"(/control/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as an empty object. With exceptions off, malformed JSON gives a
    // discarded value, which fails the is_object test and ends as status 400.
    auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    std::string answer;
    try {
      if (body.is_object()) answer = Control(req.matches[1], body);
    } catch (const json::exception&) {
      answer.clear();
    }
    res.status = answer.empty() ? 400 : 200;
    res.set_content(answer.empty() ? R"({"ok":false})" : answer, "application/json");
  });
  server.Get("/control/calls", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& c : Calls()) {
      list.push_back({{"method", c.method}, {"path", c.path}, {"query", c.query}, {"form", c.form},
                      {"contentType", c.contentType ? json(*c.contentType) : json()}, {"bodySize", c.bodySize}});
    }
    res.set_content(list.dump(), "application/json");
  });
  server.Get("/control/videos", [this](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& v : Videos()) {
      list.push_back({{"photo_id", v.photoId}, {"caption", v.caption}, {"merchant_product_id", v.goods},
                      {"domain", v.domain}, {"secondDomain", v.secondDomain}, {"publishTime", v.publishTime},
                      {"bytes", v.bytes}, {"cover", v.hasCover}});
    }
    res.set_content(list.dump(), "application/json");
  });
}

// Returns the JSON answer, or an empty string for an unknown action or fault kind, which the route
// turns into status 400. It must run without mu_ held, because the methods it calls lock it
// themselves.
std::string KuaiShouOpenEmulator::Control(const std::string& action, const json& body) {
  auto text = [&](const char* name) { return body.value(name, std::string()); };
  if (action == "fault") {
    Fault f;
    std::string kind = text("kind");
    std::string path = text("path");
    if (kind == "http") {
      f.kind = Fault::Kind::HttpError;
    } else if (kind == "slow") {
      f.kind = Fault::Kind::Slow;
    } else if (kind == "answer") {
      f.kind = Fault::Kind::Answer;
    } else if (kind == "busy") {
      f = Fault::SystemBusy(path);
    } else if (kind == "rate-limit") {
      f = Fault::RateLimited(path);
    } else if (kind == "server-error") {
      f = Fault::ServerError(path);
    } else if (kind == "garbage") {
      f = Fault::Garbage(path);
    } else if (kind == "invalid-grant") {
      // This preset needs a path: with none it would match every call, so the refresh endpoint is
      // filled in.
      f = Fault::InvalidGrant(path.empty() ? "/oauth2/refresh_token" : path);
    } else if (kind != "business" && !kind.empty()) {
      return {};
    }
    // Fields in the request override the preset, and those left out keep it: "busy" with status
    // 500 still sends the busy result and message.
    if (!path.empty()) f.path = path;
    f.count = body.value("count", 1);
    f.result = body.value("result", f.result);
    f.message = body.value("message", f.message);
    f.status = body.value("status", f.status);
    f.delayMs = body.value("delayMs", f.delayMs);
    AddFault(f);
  } else if (action == "clear-faults") {
    ClearFaults();
  } else if (action == "expire-access") {
    ExpireAccess(text("access_token"));
  } else if (action == "expire-refresh") {
    ExpireRefresh(text("refresh_token"));
  } else if (action == "auto-grant") {
    SetAutoGrant(body.value("on", true));
  } else if (action == "grant") {
    return json{{"code", Grant(text("state"))}}.dump();
  } else if (action == "reset") {
    // Clears just the recorded calls; tokens, uploads, videos and faults stay.
    ClearCalls();
  } else {
    return {};
  }
  return R"({"ok":true})";
}

// Runs one call from recording to answer. A unique_lock is used because a slow fault has to
// release the mutex while it sleeps.
KuaiShouOpenEmulator::Answer KuaiShouOpenEmulator::Dispatch(const Call& call, const std::string& body) {
  std::unique_lock lock(mu_);
  // Recorded before faults are looked at, so a call that gets a fault answer still shows up in
  // Calls().
  calls_.push_back(call);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Faults are tried in the order they were armed, by path prefix: one for "/api/upload" also
    // hits "/api/upload/fragment" and "/api/upload/complete".
    if (!it->path.empty() && !call.path.starts_with(it->path)) continue;
    // Copied because the erase below may remove the original. A count of 2 drops to 1 and stays
    // armed; the next match takes it to 0 and removes it.
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    if (f.kind == Fault::Kind::Slow) {
      // Other calls go on during the delay and may change faults_, so the iterator can't be used
      // after relocking. The break leaves the loop, and the delayed call then gets its normal
      // answer from the state as it is by then.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
      lock.lock();
      break;
    }
    if (f.kind == Fault::Kind::HttpError) return Answer{f.status, "<html>upstream error</html>", "text/html"};
    if (f.kind == Fault::Kind::Answer) return Answer{f.status, Fail(f.result, f.message)};
    // A JSON text cut off in the middle, for testing a client's handling of a body it can't parse.
    if (f.kind == Fault::Kind::Garbage) return Answer{200, "{\"result\":1,\"access_tok", "application/json"};
    return Answer{200, Fail(f.result, f.message)};
  }
  return HandleLocked(call, body);
}

// Caller must hold mu_. The order of branches sets what each endpoint demands: authorisation and
// token calls check the application, upload calls rely on their upload token, and everything after
// the AccessOk check needs a valid access token.
KuaiShouOpenEmulator::Answer KuaiShouOpenEmulator::HandleLocked(const Call& call, const std::string& body) {
  const std::string& path = call.path;
  if (path == "/") {
    return Answer{200, Page("快手", "<p id=\"ks-home\">快手开放平台模拟器</p>"), "text/html; charset=utf-8"};
  }
  if (path == "/oauth2/authorize" || path == "/oauth2/connect" || path == "/oauth2/grant") {
    auto state = Q(call, "state");
    auto redirect = Q(call, "redirect_uri");
    // The grant link carries only state and redirect_uri, so the application checks apply to the
    // two page paths alone.
    bool authorizePage = path != "/oauth2/grant";
    if (authorizePage && (Q(call, "app_id") != options_.appId || Q(call, "response_type") != "code")) {
      return Answer{400, Page("授权失败", "<p id=\"ks-auth-error\">应用信息无效</p>"), "text/html; charset=utf-8"};
    }
    if (redirect.empty() || !(redirect.starts_with("http://") || redirect.starts_with("https://"))) {
      return Answer{400, Page("授权失败", "<p id=\"ks-auth-error\">redirect_uri 无效</p>"), "text/html; charset=utf-8"};
    }
    // Without automatic granting the page only offers a link to /oauth2/grant; following it comes
    // back to this branch and goes on to issue the code.
    if (authorizePage && !options_.autoGrant) {
      std::string grant = fmt::format("/oauth2/grant?state={}&redirect_uri={}", Escape(state), Escape(redirect));
      return Answer{200,
                    Page("快手授权", fmt::format("<p>授权 {} 使用你的快手账号：{}</p><a id=\"ks-authorize\" href=\"{}\">同意授权</a>",
                                               HtmlEscape(options_.appId), HtmlEscape(Q(call, "scope")),
                                               HtmlEscape(grant))),
                    "text/html; charset=utf-8"};
    }
    // Issued inline because Grant would lock mu_ again.
    std::string code = RandomHex(16);
    codes_[code] = state;
    // Keeps a query the redirect address already has: "/cb?x=1" gains "&code=...", while "/cb"
    // gains "?code=...".
    std::string location =
        redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code + "&state=" + Escape(state);
    return Answer{302, "", "text/plain", location};
  }
  if (path == "/oauth2/access_token" || path == "/oauth2/refresh_token") {
    if (Q(call, "app_id") != options_.appId || Q(call, "app_secret") != options_.appSecret) {
      return Answer{200, Fail(kResultBadApp, "app_id or app_secret invalid")};
    }
    if (path == "/oauth2/access_token") {
      auto it = codes_.find(Q(call, "code"));
      if (Q(call, "grant_type") != "authorization_code" || it == codes_.end()) {
        return Answer{200, Fail(kResultBadCode, "code invalid")};
      }
      // A code works once. It is removed only after the checks pass, so a wrong grant_type doesn't
      // use it up.
      codes_.erase(it);
      return Answer{200, TokenJsonLocked(true).dump()};
    }
    if (Q(call, "grant_type") != "refresh_token") return Answer{200, Fail(kResultBadParam, "grant_type invalid")};
    for (auto& t : tokens_) {
      if (!t.active || t.refresh != Q(call, "refresh_token")) continue;
      if (t.refreshExpires <= Now()) break;
      // Retires the old pair, refresh and access token together. This must come before
      // TokenJsonLocked, whose push_back can invalidate t.
      t.active = false;
      return Answer{200, TokenJsonLocked(!omitOpenIdOnRefresh_).dump()};
    }
    return Answer{200, Fail(kResultRefreshInvalid, "refresh_token invalid")};
  }

  if (path == "/api/upload" || path == "/api/upload/fragment" || path == "/api/upload/complete") {
    auto it = uploads_.find(Q(call, "upload_token"));
    // A completed upload takes no more data, so its byte count and checksum are fixed by the time
    // it is published.
    if (it == uploads_.end() || it->second.complete) return Answer{200, Fail(kResultUploadInvalid, "upload_token invalid")};
    UploadState& up = it->second;
    if (path == "/api/upload") {
      // Assigned, not added: a whole upload replaces whatever fragments had contributed.
      up.bytes = static_cast<std::int64_t>(body.size());
      up.checksum = Fnv(kFnvStart, body);
      up.complete = true;
      return Answer{200, json{{"result", kResultOk}}.dump()};
    }
    if (path == "/api/upload/fragment") {
      std::int64_t id = -1;
      try {
        id = std::stoll(Q(call, "fragment_id"));
      } catch (const std::exception&) {
      }
      if (id < 0) return Answer{200, Fail(kResultBadParam, "fragment_id invalid")};
      // A fragment sent again (its answer was lost) is kept once.
      if (up.fragments.count(id) == 0) {
        // Ids start at 0 without gaps, so the next id equals the number kept: after 0 and 1 only 2
        // is accepted. The running checksum depends on this order.
        if (id != static_cast<std::int64_t>(up.fragments.size())) {
          return Answer{200, Fail(kResultBadParam, "fragment out of order")};
        }
        up.checksum = Fnv(up.fragments.empty() ? kFnvStart : up.checksum, body);
        up.bytes += static_cast<std::int64_t>(body.size());
        up.fragments[id] = {static_cast<std::int64_t>(body.size()), 0};
      }
      return Answer{200, json{{"result", kResultOk}, {"fragment_id", id}}.dump()};
    }
    // Compared as text, so three fragments need exactly "3"; "03" is refused, and so is completing
    // with none.
    if (Q(call, "fragment_count") != std::to_string(up.fragments.size()) || up.fragments.empty()) {
      return Answer{200, Fail(kResultBadParam, "fragment_count mismatch")};
    }
    up.complete = true;
    return Answer{200, json{{"result", kResultOk}}.dump()};
  }

  if (!AccessOk(call)) return Answer{200, Fail(kResultAccessInvalid, "access_token invalid")};

  if (path == "/openapi/user_info") {
    return Answer{200, json{{"result", kResultOk},
                            {"user_info", {{"name", options_.name}, {"sex", "M"}, {"head", options_.head},
                                           {"bigHead", options_.head}, {"city", ""}}}}
                           .dump()};
  }
  if (path == "/openapi/user_phone") {
    return Answer{200, json{{"result", kResultOk}, {"encrypted_phone", "ENC" + RandomHex(8)}}.dump()};
  }
  if (path == "/openapi/photo/start_upload") {
    std::string token = "up_" + RandomHex(16);
    uploads_[token] = UploadState{};
    return Answer{200, json{{"result", kResultOk}, {"upload_token", token}, {"endpoint", BaseUrl()}}.dump()};
  }
  if (path == "/openapi/photo/publish") {
    auto it = uploads_.find(Q(call, "upload_token"));
    // Publishing needs a finished upload, and each upload can become one video only.
    if (it == uploads_.end() || !it->second.complete || it->second.used) {
      return Answer{200, Fail(kResultUploadInvalid, "upload_token invalid")};
    }
    // Only the start is compared, because the boundary parameter follows the media type.
    if (!call.contentType || !call.contentType->starts_with("multipart/form-data")) {
      return Answer{200, Fail(kResultBadParam, "multipart body required")};
    }
    auto field = [&](const char* name) {
      auto f = call.form.find(name);
      return f == call.form.end() ? std::string() : f->second;
    };
    it->second.used = true;
    Video v;
    v.photoId = fmt::format("3x{}", 1000 + ++serial_);
    v.caption = field("caption");
    v.goods = field("merchant_product_id");
    v.domain = field("domain");
    v.secondDomain = field("secondDomain");
    try {
      v.publishTime = field("publishTime").empty() ? 0 : std::stoll(field("publishTime"));
    } catch (const std::exception&) {
      return Answer{200, Fail(kResultBadParam, "publishTime invalid")};
    }
    v.createTime = Now();
    v.bytes = it->second.bytes;
    v.hasCover = call.form.count("cover") != 0;
    videos_.push_back(v);
    return Answer{200, json{{"result", kResultOk}, {"video_info", VideoJson(v)}}.dump()};
  }
  if (path == "/openapi/photo/list") {
    std::size_t count = 20;
    try {
      // Out-of-range counts are clamped, so "0" gives 1 and "500" gives 200; text that isn't a
      // number is refused.
      if (!Q(call, "count").empty()) count = static_cast<std::size_t>(std::clamp(std::stoi(Q(call, "count")), 1, 200));
    } catch (const std::exception&) {
      return Answer{200, Fail(kResultBadParam, "count invalid")};
    }
    json list = json::array();
    std::string cursor = Q(call, "cursor");
    bool started = cursor.empty();
    // Goes from newest to oldest. The cursor is the last id of the previous page, and the push
    // comes before the cursor test so that this video isn't repeated. With 3x1001 to 3x1003 and
    // count 2, the first page holds 3x1003 and 3x1002, and cursor 3x1002 then gives 3x1001. A
    // cursor that matches no video gives an empty list.
    for (auto it = videos_.rbegin(); it != videos_.rend() && list.size() < count; ++it) {
      if (started) list.push_back(VideoJson(*it));
      if (!started && it->photoId == cursor) started = true;
    }
    std::string next = list.empty() ? "" : list.back()["photo_id"].get<std::string>();
    return Answer{200, json{{"result", kResultOk}, {"video_list", list}, {"cursor", next}}.dump()};
  }
  if (path == "/openapi/photo/info" || path == "/openapi/photo/delete") {
    for (auto it = videos_.begin(); it != videos_.end(); ++it) {
      if (it->photoId != Q(call, "photo_id")) continue;
      if (path == "/openapi/photo/info") {
        return Answer{200, json{{"result", kResultOk}, {"video_info", VideoJson(*it)}}.dump()};
      }
      // The erase invalidates the iterator, so the function must return without continuing the
      // loop.
      videos_.erase(it);
      return Answer{200, json{{"result", kResultOk}}.dump()};
    }
    return Answer{200, Fail(kResultPhotoMissing, "photo not exist")};
  }
  // Reached only if Routes registers a path that has no branch above.
  return Answer{404, Fail(kResultBadParam, "not found")};
}

}  // namespace vorelink::ks_open_emulator
