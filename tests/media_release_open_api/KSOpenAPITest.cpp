// The open-platform client against the emulators over real HTTP.
#include <httplib.h>

#include <ctime>
#include <optional>

#include <gtest/gtest.h>

#include "KsOpenTestEnv.h"
#include "media_release/media_release_open_api/KSOpenAPI.h"

namespace vorelink::media_release_open_api {
namespace {

namespace mrc = media_release_comm;
using testing_ks::KsOpenTestEnv;
using namespace std::chrono_literals;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// GoogleTest builds a new fixture object for each TEST_F, so env_ and api_ start afresh and a
// changed Host or a queued fault stays within its test. The parser tests below are plain TESTs, as
// they need no emulator.
class KSOpenAPITest : public ::testing::Test {
 protected:
  // Runs once env_ and api_ are both constructed, so the configuration is read with the
  // environment already up. The pause is cut to 10 ms, so tests that make fragments fail wait
  // little between attempts.
  KSOpenAPITest() {
    api_ = KSOpenAPI::FromConfig();
    api_.FragmentRetryPause = 10ms;
  }

  // Takes a token straight from the emulator object, without the browser and code exchange, and
  // passes its JSON through the real parser with the current time, which turns the relative
  // lifetimes into absolute expiries. The check is an EXPECT because ASSERT macros need a function
  // that returns void.
  AccessToken_KS LoggedIn() {
    auto token = AccessToken_KS::FromResponse(env_.Open().IssueToken().dump(), Now());
    EXPECT_TRUE(token.has_value());
    return *token;
  }

  // Declared before api_, so it is constructed first and destroyed last; keep this order, as the
  // client talks to the servers it owns.
  KsOpenTestEnv env_;
  KSOpenAPI api_;
};

TEST(AccessTokenKS, ExpiryMarginAndParsing) {
  // A fixed clock keeps the expected values exact; it is passed to the parser and to the checks
  // below.
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t expiresAt;
    // The table pins a margin of 600 seconds, inclusive: a token with exactly 600 seconds left
    // already counts as expired, one with 601 does not.
    bool expired;
  } cases[] = {{now + 300, true}, {now + 600, true}, {now + 601, false}, {now - 10, true}};
  for (const auto& c : cases) {
    AccessToken_KS t;
    t.AccessToken = "a";
    t.RefreshToken = "r";
    // Both expiries get the same value, so one row tests the margin for the access token and the
    // refresh token alike.
    t.ExpiresInUnix = t.RefreshTokenExpiresInUnix = c.expiresAt;
    EXPECT_EQ(t.IsExpired(now), c.expired) << c.expiresAt - now;
    EXPECT_EQ(t.IsValid(now), !c.expired);
    EXPECT_EQ(t.IsRefreshValid(now), !c.expired);
  }

  // The access token is the first thing missed: text that is not JSON gives the same error as an
  // object without access_token. A missing refresh token has a message of its own.
  EXPECT_EQ(AccessToken_KS::FromJson(R"({"refresh_token":"r"})").error().Error(), "invalid access token.");
  EXPECT_EQ(AccessToken_KS::FromJson(R"({"access_token":"a"})").error().Error(), "invalid access refresh token.");
  EXPECT_EQ(AccessToken_KS::FromJson("not json").error().Error(), "invalid access token.");

  // The two lifetimes come in different JSON types, 100 as a number and "200" as a string, and
  // both must be read. With the fixed clock they become 1700000100 and 1700000200.
  auto fresh = AccessToken_KS::FromResponse(
      R"({"result":1,"access_token":"a","expires_in":100,"refresh_token":"r","refresh_token_expires_in":"200","open_id":"o","scopes":["x","y"]})",
      now);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->ExpiresInUnix, now + 100);
  EXPECT_EQ(fresh->RefreshTokenExpiresInUnix, now + 200);
  // The stored form keeps the documented key order and reads back unchanged.
  EXPECT_EQ(fresh->ToJson(),
            R"({"access_token":"a","expires_in":100,"expires_in_unix":1700000100,"refresh_token":"r",)"
            R"("refresh_token_expires_in":200,"refresh_token_expires_in_unix":1700000200,"open_id":"o","scopes":["x","y"]})");
  // The stored form is read without a clock, so the absolute expiry has to come from the
  // expires_in_unix field and not be worked out again from expires_in.
  auto back = AccessToken_KS::FromJson(fresh->ToJson());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ExpiresInUnix, now + 100);
  EXPECT_EQ(back->Scopes, (std::vector<std::string>{"x", "y"}));
}

// Only result 1 is a success. Codes 100200108 and 100200111 also mark the login as invalid, while
// their outer neighbours 100200107 and 100200112 are plain failures, so the rows hold both ends of
// the range in place.
TEST(KSOpenAPIResp, VerdictAndRejectedTokens) {
  struct Case {
    const char* body;
    bool ok;
    const char* text;
    bool loginInvalid;
  } cases[] = {
      {R"({"result":1})", true, "", false},
      {R"({"result":100200107,"error_msg":"code invalid"})", false, "msg:code invalid, code:100200107", false},
      {R"({"result":100200108,"error_msg":"x"})", false, "msg:x, code:100200108", true},
      {R"({"result":100200111,"error_msg":"y"})", false, "msg:y, code:100200111", true},
      {R"({"result":100200112,"error_msg":"z"})", false, "msg:z, code:100200112", false},
      {"<html>bad gateway</html>", false, "msg:, code:0", false},
  };
  for (const auto& c : cases) {
    KSOpenAPI_Resp resp;
    // Parsing succeeds even for the HTML page; the failure shows up in Error(), with an empty
    // message and code 0, because the result is not 1.
    ASSERT_TRUE(resp.ParseJson(c.body).has_value());
    EXPECT_EQ(resp.Raw, c.body);
    auto verdict = resp.Error();
    EXPECT_EQ(verdict.has_value(), c.ok) << c.body;
    // A success holds no error, so the checks on the error text must not run for it.
    if (verdict) continue;
    // Only the beginning is compared, which leaves open whatever the error text carries after the
    // code.
    EXPECT_EQ(verdict.error().Error().substr(0, std::string(c.text).size()), c.text);
    EXPECT_EQ(sErr::Is(verdict.error(), mrc::ErrLoginInvalid), c.loginInvalid) << c.body;
  }
}

TEST_F(KSOpenAPITest, AuthorisationCodeTravelsThroughTheCloudRelay) {
  // The state links the browser's visit to this client: the relay files the code under it and the
  // polls below ask for it. A fresh UUID keeps it apart from other logins.
  const std::string state = mrc::NewUUID();
  auto url = api_.GetLoginWebUrl(state);
  ASSERT_TRUE(url.starts_with(env_.Open().BaseUrl() + "/oauth2/authorize?app_id=ks123456789012345678&scope="));
  // The commas between the scopes must be percent-encoded as %2C.
  EXPECT_NE(url.find("scope=user_info%2Cuser_base%2Cuser_video_info%2Cuser_video_publish%2Cuser_video_delete"),
            std::string::npos);
  EXPECT_NE(url.find("&ua=pc&"), std::string::npos);

  // Nothing relayed yet: an empty code, and the poll gives up with its context.
  EXPECT_EQ(api_.GetCodeByState(state).value(), "");
  // The poll asks every 50 ms until this 300 ms context ends, then returns an empty string instead
  // of an error, so callers have to test for empty.
  auto shortCtx = global::GetGlobalCtx().WithTimeout(300ms);
  EXPECT_EQ(api_.GetCodeByState_select(state, 50ms, shortCtx), "");

  // The user presses the page's button; the browser follows the platform's redirects.
  httplib::Client open("127.0.0.1", std::stoi(env_.Open().BaseUrl().substr(env_.Open().BaseUrl().rfind(':') + 1)));
  // The client already holds host and port, so the base URL is cut off and only path and query are
  // requested.
  auto page = open.Get(url.substr(env_.Open().BaseUrl().size()));
  ASSERT_TRUE(page);
  auto link = page->body.find("href=\"");
  ASSERT_NE(link, std::string::npos);
  // Cuts out the link target: 6 is the length of href=" and the value runs up to the next quote.
  std::string grant = page->body.substr(link + 6, page->body.find('"', link + 6) - link - 6);
  // In HTML the ampersands of a link are written as entities. They are turned back one by one, as
  // a browser does, or the query parameters after the first would arrive under wrong names.
  for (std::string::size_type p; (p = grant.find("&amp;")) != std::string::npos;) grant.replace(p, 5, "&");
  auto granted = open.Get(grant);
  ASSERT_TRUE(granted);
  // httplib does not follow redirects unless told to, so the 302 can be checked here and its
  // target visited by hand below.
  ASSERT_EQ(granted->status, 302);
  std::string location = granted->get_header_value("Location");
  ASSERT_TRUE(location.starts_with(env_.Cloud().BaseUrl() + "/kuaishou-login?code="));
  httplib::Client cloud(env_.Cloud().BaseUrl());
  // This visit hands the code to the cloud relay; until it has happened, polling by state finds
  // nothing.
  auto relayed = cloud.Get(location.substr(env_.Cloud().BaseUrl().size()));
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->status, 200);

  auto code = api_.GetCodeByState_select(state, 50ms, global::GetGlobalCtx().WithTimeout(5s));
  ASSERT_FALSE(code.empty());
  auto token = api_.GetAccessToken(code);
  ASSERT_TRUE(token.has_value()) << token.error().Error();
  EXPECT_TRUE(token->IsValid());
  EXPECT_EQ(token->OpenID, "f1a2b3c4d5e6");
  // A code is good for one exchange only.
  EXPECT_FALSE(api_.GetAccessToken(code).has_value());

  auto user = api_.GetUserInfo(*token);
  ASSERT_TRUE(user.has_value()) << user.error().Error();
  EXPECT_EQ(user->NickName, "快手开放平台用户");
  EXPECT_EQ(user->UniqueID, "f1a2b3c4d5e6");

  // The secret goes to the token endpoints and nowhere else.
  for (const auto& call : env_.Open().Calls()) {
    bool tokenEndpoint = call.path.starts_with("/oauth2/access_token") || call.path.starts_with("/oauth2/refresh");
    // One comparison checks both directions: a token endpoint must carry the secret, and any other
    // recorded call must not.
    EXPECT_EQ(call.query.count("app_secret") == 1, tokenEndpoint) << call.path;
  }
}

TEST_F(KSOpenAPITest, RefreshRenewsAndKeepsTheOpenIdButOnlyARefusalEndsTheLogin) {
  // Expiring in five minutes counts as expired and is renewed.
  auto token = LoggedIn();
  token.ExpiresInUnix = Now() + 300;
  const auto oldAccess = token.AccessToken;
  // The renewal answer now comes without an open_id, so the one in the old token has to be carried
  // over; the check on OpenID below depends on this.
  env_.Open().SetOmitOpenIdOnRefresh(true);
  ASSERT_TRUE(api_.CheckAccessToken_Refresh(token).has_value());
  EXPECT_NE(token.AccessToken, oldAccess);
  EXPECT_TRUE(token.IsValid());
  EXPECT_EQ(token.OpenID, "f1a2b3c4d5e6");

  // The platform refuses the refresh token: the login is over.
  auto refused = token;
  // An expiry of 0 lies far in the past and forces a renewal, while the refresh token still looks
  // good by its own date. The refusal therefore has to come from the platform.
  refused.ExpiresInUnix = 0;
  env_.Open().ExpireRefresh(refused.RefreshToken);
  auto st = api_.CheckAccessToken_Refresh(refused);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();

  // The platform cannot be reached or answers garbage: an error, but the login stands.
  auto unreachable = LoggedIn();
  unreachable.ExpiresInUnix = 0;
  env_.Open().AddFault({ks_open_emulator::Fault::Kind::HttpError, "/oauth2/refresh_token", 1});
  st = api_.CheckAccessToken_Refresh(unreachable);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();
  // A copy of the client, so that changing Host leaves api_ pointing at the emulator.
  auto closed = api_;
  closed.Host = "http://127.0.0.1:1";
  st = closed.CheckAccessToken_Refresh(unreachable);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();

  // A refresh token that is itself expired ends the login without a request.
  env_.Open().ClearCalls();
  // This token is issued after the call log was cleared, yet the log must be empty at the end:
  // LoggedIn does not go over HTTP.
  auto stale = LoggedIn();
  stale.ExpiresInUnix = 0;
  // Sixty seconds are left, but the 600 second margin applies to refresh tokens too, so this one
  // counts as expired.
  stale.RefreshTokenExpiresInUnix = Now() + 60;
  st = api_.CheckAccessToken_Refresh(stale);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(sErr::Is(st.error(), mrc::ErrLoginInvalid));
  EXPECT_TRUE(env_.Open().Calls().empty());
}

// Every answer a renewal can get: only the platform's refusal of the refresh token ends
// the login. Anything else is an error that leaves the token exactly as it was, so that
// a later renewal with the same refresh token goes through.
TEST_F(KSOpenAPITest, OnlyARefusedRefreshTokenEndsTheLoginOtherRenewalFailuresKeepIt) {
  using ks_open_emulator::Fault;
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // none: the platform cannot be reached
    bool loginInvalid;
  };
  const Case cases[] = {
      {"503 系统繁忙", Fault::SystemBusy("/oauth2/refresh_token"), false},
      {"429 rate limit", Fault::RateLimited("/oauth2/refresh_token"), false},
      {"500 with a result", Fault::ServerError("/oauth2/refresh_token"), false},
      {"502 page", Fault{Fault::Kind::HttpError, "/oauth2/refresh_token", 1, 0, "", 502}, false},
      {"a business error", Fault{Fault::Kind::Business, "/oauth2/refresh_token", 1, 100200100, "app invalid"}, false},
      {"unreadable answer", Fault::Garbage("/oauth2/refresh_token"), false},
      {"network failure", std::nullopt, false},
      {"refresh token refused", Fault::InvalidGrant(), true},
      {"access token refused", Fault{Fault::Kind::Business, "/oauth2/refresh_token", 1, 100200108, "x"}, true},
  };
  // A passing fault must be used up by the first renewal, since the second one in the same round
  // is expected to succeed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = LoggedIn();
    token.ExpiresInUnix = Now() + 300;
    // Kept for comparison, because CheckAccessToken_Refresh changes the token in place when it
    // succeeds.
    const auto before = token;
    // The network failure row redirects this copy only; the later renewal uses api_, which still
    // reaches the emulator.
    auto client = api_;
    if (c.fault) {
      env_.Open().AddFault(*c.fault);
    } else {
      client.Host = "http://127.0.0.1:1";
    }
    auto st = client.CheckAccessToken_Refresh(token);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(sErr::Is(st.error(), mrc::ErrLoginInvalid), c.loginInvalid) << st.error().Error();
    // Holds for the refused rows as well: the token itself is not emptied, and the caller learns
    // that the login is over from the error alone.
    EXPECT_EQ(token.ToJson(), before.ToJson());
    if (c.loginInvalid) continue;
    // The trouble has passed: the kept refresh token renews.
    ASSERT_TRUE(api_.CheckAccessToken_Refresh(token).has_value());
    // A renewal replaces the refresh token along with the access token, so the new one has to be
    // stored; the old value must not be kept.
    EXPECT_NE(token.RefreshToken, before.RefreshToken);
    EXPECT_TRUE(token.IsValid());
  }
}

TEST_F(KSOpenAPITest, ExpiredAccessTokenSendsNothing) {
  auto token = LoggedIn();
  // With 100 seconds left the token is inside the 600 second margin, so these calls must refuse it
  // although its time has not run out. They report the expiry and do not renew by themselves.
  token.ExpiresInUnix = Now() + 100;
  mrc::ReleaseFile file;
  // A real file, so that a missing video cannot be the reason why PublishVideo fails.
  file.Path = env_.MakeFile("v.mp4", 1000);
  env_.Open().ClearCalls();
  EXPECT_TRUE(sErr::Is(api_.PublishVideo(token, file).error(), mrc::ErrAccessTokenExpired));
  EXPECT_TRUE(sErr::Is(api_.PhotoInfoList(token, "", 20).error(), mrc::ErrAccessTokenExpired));
  EXPECT_TRUE(sErr::Is(api_.PhotoDelete(token, "3x1").error(), mrc::ErrAccessTokenExpired));
  EXPECT_TRUE(sErr::Is(api_.GetUserInfo(token).error(), mrc::ErrAccessTokenExpired));
  EXPECT_TRUE(env_.Open().Calls().empty());
}

TEST_F(KSOpenAPITest, UploadGoesWholeUpToTenMebibytesAndInFragmentsAbove) {
  auto token = LoggedIn();
  struct Case {
    std::size_t size;
    // Whole uploads end one byte below 10 MiB. Exactly 10 MiB is split into fragments of 9 MiB:
    // 10485760 - 9437184 leaves 1048576 for the second. Twice 9 MiB gives two full fragments and
    // no empty third.
    std::vector<std::size_t> fragments;  // empty: one whole upload
  } cases[] = {
      {10'485'759, {}},
      {10'485'760, {9'437'184, 1'048'576}},
      {2 * 9'437'184, {9'437'184, 9'437'184}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    env_.Open().ClearCalls();
    mrc::ReleaseFile file;
    file.Title = "T";
    file.Path = env_.MakeFile("up.mp4", c.size);
    auto st = api_.PublishVideo(token, file);
    ASSERT_TRUE(st.has_value()) << st.error().Error();
    EXPECT_FALSE(file.PublishID.empty());

    // This path is a prefix of the two below, so the lookup has to match exact paths; the
    // fragmented rows expect no call here.
    auto whole = env_.Open().CallsTo("/api/upload");
    auto fragments = env_.Open().CallsTo("/api/upload/fragment");
    auto complete = env_.Open().CallsTo("/api/upload/complete");
    if (c.fragments.empty()) {
      ASSERT_EQ(whole.size(), 1u);
      EXPECT_EQ(whole[0].bodySize, c.size);
      // The upload requests must go out without a Content-Type header, whole or in fragments.
      EXPECT_FALSE(whole[0].contentType.has_value());
      EXPECT_TRUE(fragments.empty());
      EXPECT_TRUE(complete.empty());
    } else {
      EXPECT_TRUE(whole.empty());
      ASSERT_EQ(fragments.size(), c.fragments.size());
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        EXPECT_EQ(fragments[i].bodySize, c.fragments[i]);
        // Fragment numbers start at 0 and follow the order of the file, while fragment_count below
        // is the plain number of fragments.
        EXPECT_EQ(fragments[i].query.at("fragment_id"), std::to_string(i));
        EXPECT_FALSE(fragments[i].contentType.has_value());
      }
      ASSERT_EQ(complete.size(), 1u);
      EXPECT_EQ(complete[0].query.at("fragment_count"), std::to_string(c.fragments.size()));
    }
    auto published = env_.Open().CallsTo("/openapi/photo/publish");
    ASSERT_EQ(published.size(), 1u);
    // Follows the upload token from the publish call back to the stored bytes. Size and checksum
    // together show that the fragments were joined completely and in order.
    auto uploaded = env_.Open().Upload(published[0].query.at("upload_token"));
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_EQ(uploaded->first, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(uploaded->second, testing_ks::FileChecksum(file.Path));
  }
}

TEST_F(KSOpenAPITest, AFailedFragmentIsSentAgainBeforeTheUploadFails) {
  auto token = LoggedIn();
  // 3000 bytes in fragments of 1000 make three fragments.
  auto path = env_.MakeFile("frag.mp4", 3 * 1000);
  using Kind = ks_open_emulator::Fault::Kind;

  // Two failures of the second fragment: the third attempt carries the same bytes.
  env_.Open().AddFault({Kind::HttpError, "/api/upload/fragment", 1});
  // The second fault is a business error inside an answer, where the first is an HTTP error; both
  // kinds must lead to another attempt.
  env_.Open().AddFault({Kind::Business, "/api/upload/fragment", 1, 100400009, "node busy"});
  {
    std::ifstream in(path, std::ios::binary);
    auto up = api_.UploadVideo_Chunk(token, in, 1000);
    ASSERT_TRUE(up.has_value()) << up.error().Error();
    // Three fragments plus two repeated attempts make five requests. The checksum below shows that
    // a repeat sends the bytes already read, not the next ones from the stream.
    EXPECT_EQ(env_.Open().CallsTo("/api/upload/fragment").size(), 5u);
    auto stored = env_.Open().Upload(*up);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->second, testing_ks::FileChecksum(path));
  }

  // A fragment that keeps failing fails the upload with its number, and nothing completes.
  env_.Open().ClearCalls();
  // As many faults as there are attempts, so the first fragment uses them all up and the upload
  // fails.
  env_.Open().AddFault({Kind::HttpError, "/api/upload/fragment", kFragmentAttempts});
  // A new stream, because the upload above has read the first one to its end.
  std::ifstream in(path, std::ios::binary);
  auto up = api_.UploadVideo_Chunk(token, in, 1000);
  ASSERT_FALSE(up.has_value());
  EXPECT_TRUE(up.error().Error().starts_with("分片上传视频第【0】段失败;\n")) << up.error().Error();
  // The count equals the attempts for one fragment: once fragment 0 has failed, the other two are
  // not tried.
  EXPECT_EQ(env_.Open().CallsTo("/api/upload/fragment").size(), static_cast<std::size_t>(kFragmentAttempts));
  EXPECT_TRUE(env_.Open().CallsTo("/api/upload/complete").empty());
}

TEST_F(KSOpenAPITest, PublishFormFields) {
  auto token = LoggedIn();
  auto cover = env_.MakeFile("cover.jpg", 500);
  struct Case {
    // Exactly two entries fill domain and secondDomain. With one or three entries neither field is
    // sent.
    std::vector<std::string> category;
    // Zero means no scheduled time, and publishTime is then left out of the form.
    std::int64_t crontabAt;
    std::string cover;
    std::map<std::string, std::string> expected;  // "" value: must be absent
  } cases[] = {
      {{"游戏", "王者"}, 1'900'000'000, cover,
       {{"domain", "游戏"}, {"secondDomain", "王者"}, {"publishTime", "1900000000"}, {"cover", "<file 500 bytes>"}}},
      {{"游戏"}, 0, "", {{"domain", ""}, {"secondDomain", ""}, {"publishTime", ""}, {"cover", ""}}},
      {{"a", "b", "c"}, 0, "", {{"domain", ""}, {"secondDomain", ""}}},
  };
  for (const auto& c : cases) {
    env_.Open().ClearCalls();
    mrc::ReleaseFile file;
    file.Title = "T";
    file.Tags = {"a", "b"};
    file.Goods = "goods-1";
    file.Category = c.category;
    file.CrontabAt = c.crontabAt;
    file.Cover = c.cover;
    file.Path = env_.MakeFile("p.mp4", 2000);
    // Twice, as a retried item is: the caption must not grow.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto st = api_.PublishVideo(token, file);
      ASSERT_TRUE(st.has_value()) << st.error().Error();
    }
    // The caption is put together for each call and the tags are not added to the stored title,
    // which is why the second attempt gives the same "T #a #b".
    EXPECT_EQ(file.Title, "T");
    auto calls = env_.Open().CallsTo("/openapi/photo/publish");
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      EXPECT_EQ(call.form.at("caption"), "T #a #b");
      EXPECT_EQ(call.form.at("merchant_product_id"), "goods-1");
      // The field name must not carry a trailing space, which would make it a different form
      // field.
      EXPECT_EQ(call.form.count("merchant_product_id "), 0u);
      for (const auto& [name, value] : c.expected) {
        if (value.empty()) {
          EXPECT_EQ(call.form.count(name), 0u) << name;
        } else {
          // The placeholder turns a missing field into a readable mismatch; at() alone would
          // throw.
          EXPECT_EQ(call.form.count(name) ? call.form.at(name) : "<absent>", value) << name;
        }
      }
    }
  }
}

TEST_F(KSOpenAPITest, PublishFailures) {
  auto token = LoggedIn();
  mrc::ReleaseFile file;
  file.Title = "T";
  file.Path = env_.MakeFile("f.mp4", 100);
  env_.Open().AddFault({ks_open_emulator::Fault::Kind::Business, "/openapi/photo/publish", 1, 100200110, "token"});
  auto st = api_.PublishVideo(token, file);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(sErr::Is(st.error(), mrc::ErrLoginInvalid));
  // The same error answers to both kinds, so a caller may test for the lost login or for the
  // general business failure.
  EXPECT_TRUE(sErr::Is(st.error(), sErr::ErrRespBusinessFail));

  file.Path = (env_.Dir() / "missing.mp4").string();
  st = api_.PublishVideo(token, file);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Error().find("missing.mp4"), std::string::npos);

  file.Path = env_.MakeFile("f2.mp4", 100);
  file.Cover = (env_.Dir() / "no-cover.jpg").string();
  // A cover that cannot be read fails the whole publish; the video is not sent without it.
  EXPECT_FALSE(api_.PublishVideo(token, file).has_value());

  // Over the platform's limit (a sparse file): refused before anything is sent.
  file.Cover.clear();
  file.Path = (env_.Dir() / "huge.mp4").string();
  // The temporary stream creates the file with one byte and closes it at the end of the statement,
  // before the resize.
  std::ofstream(file.Path).put('x');
  // One byte above the limit, the smallest size that must be refused.
  std::filesystem::resize_file(file.Path, static_cast<std::uintmax_t>(kMaxVideoBytes) + 1);
  env_.Open().ClearCalls();
  st = api_.PublishVideo(token, file);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Error().starts_with("视频文件过大")) << st.error().Error();
  EXPECT_TRUE(env_.Open().Calls().empty());
}

TEST_F(KSOpenAPITest, ListInfoAndDelete) {
  auto token = LoggedIn();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(env_.Open().AddVideo(fmt::format("v{}", i)));

  auto first = api_.PhotoInfoList(token, "", 3);
  ASSERT_TRUE(first.has_value()) << first.error().Error();
  ASSERT_EQ(first->size(), 3u);
  // The list runs from newest to oldest, so the video added last, v4, comes first.
  EXPECT_EQ((*first)[0].PhotoID, ids[4]);
  EXPECT_EQ((*first)[0].Caption, "v4");
  // The last id of one page is the cursor for the next and is not repeated there: after v4, v3 and
  // v2, the second page holds v1 and v0.
  auto rest = api_.PhotoInfoList(token, first->back().PhotoID, 3);
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ(rest->back().PhotoID, ids[0]);
  auto listCalls = env_.Open().CallsTo("/openapi/photo/list");
  // An empty cursor is left out of the query, not sent as an empty value.
  EXPECT_EQ(listCalls[0].query.count("cursor"), 0u);
  EXPECT_EQ(listCalls[1].query.at("cursor"), first->back().PhotoID);

  auto info = api_.PhotoInfo(token, ids[2]);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Caption, "v2");

  ASSERT_TRUE(api_.PhotoDelete(token, ids[2]).has_value());
  EXPECT_EQ(env_.Open().Videos().size(), 4u);
  // An unknown or empty id is a clear error, and nothing else is deleted.
  auto unknown = api_.PhotoDelete(token, ids[2]);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().Error().find("photo not exist"), std::string::npos);
  EXPECT_FALSE(api_.PhotoInfo(token, ids[2]).has_value());
  // An empty id must fail too; the count below, still four, shows that neither failed call removed
  // a video.
  EXPECT_FALSE(api_.PhotoDelete(token, "").has_value());
  EXPECT_EQ(env_.Open().Videos().size(), 4u);
}

}  // namespace
}  // namespace vorelink::media_release_open_api
