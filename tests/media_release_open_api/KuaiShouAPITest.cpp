// The open-platform adapter in a real headless Chromium against both emulators.
#include <ctime>

#include <gtest/gtest.h>

#include "KsOpenTestEnv.h"
#include "media_release/KuaiShouAPI.h"

namespace vorelink::media_release {
namespace {

namespace mrc = media_release_comm;
namespace oa = media_release_open_api;
using namespace std::chrono_literals;

// Unix seconds from the real clock, the unit ExpiresInUnix is held in, so Now() + 300 is five
// minutes ahead.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// gtest builds a new fixture for each test, so each one starts with its own env_ and nothing an
// earlier test issued, published or broke carries over. Drivers share env_ within a test, which
// lets a second adapter find what the first one left behind.
class KuaiShouAPITest : public ::testing::Test {
 protected:
  // Starts a headless browser on a fresh profile. A failed start is recorded as a test failure
  // with its error text, and the result is then null.
  std::shared_ptr<browser_driver::ChromeDriver> NewDriver(const std::string& proxy = "") {
    auto options = std::make_shared<browser_driver::ChromeOptions>();
    options->Headless = true;
    options->ExecPath = "/usr/bin/chromium";
    // The counter goes up before use, giving profile-1, profile-2 and so on. Without it a second
    // driver in the same test would open the first one's profile and see its stored token.
    options->UserDataDir = (env_.Dir() / ("profile-" + std::to_string(++profiles_))).string();
    options->Timeout = 30s;
    options->ProxyUrl = proxy;
    auto driver = browser_driver::ChromeDriver::NewChromeDriver(options);
    EXPECT_TRUE(driver.has_value()) << (driver ? "" : driver.error().Error());
    return driver ? std::shared_ptr<browser_driver::ChromeDriver>(std::move(*driver)) : nullptr;
  }

  // A driver whose creator page holds `token` in its local storage.
  std::shared_ptr<browser_driver::ChromeDriver> DriverWithToken(const oa::AccessToken_KS& token,
                                                                const std::string& proxy = "") {
    auto driver = NewDriver(proxy);
    // Local storage belongs to the origin of the open page, so the navigation must come before the
    // write. Written earlier, the token would not be under the emulator's address.
    EXPECT_TRUE(driver->Navigate(env_.Open().BaseUrl() + "/").has_value());
    EXPECT_TRUE(driver->SetLocalStorages({{"aToken_ks", token.ToJson()}}).has_value());
    return driver;
  }

  // The emulator issues this token itself, so it recognises it later when asked to renew it. Now()
  // is the base for turning the response's lifetime into an absolute expiry.
  oa::AccessToken_KS Issued() { return *oa::AccessToken_KS::FromResponse(env_.Open().IssueToken().dump(), Now()); }

  testing_ks::KsOpenTestEnv env_;
  int profiles_ = 0;
};

TEST_F(KuaiShouAPITest, LoginThroughTheAuthorisationPageStoresTheTokenInTheSession) {
  // With this on, the login completes with nobody at the page. The timeout test below leaves it
  // off.
  env_.Open().SetAutoGrant(true);
  auto driver = NewDriver();
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value()) << adapter.error().Error();
  // Having no token at all is reported as "not logged in", a different error from the
  // ErrLoginInvalid of a refused renewal.
  EXPECT_TRUE(sErr::Is((*adapter)->LoginOK().error(), sErr::ErrMediaAccountNotLogin));

  // LoginQr starts the login and has to come before WaitLogin. For this adapter Img carries the
  // address of the authorisation page, which is why Type is "website".
  auto code = (*adapter)->LoginQr();
  ASSERT_TRUE(code.has_value()) << code.error().Error();
  EXPECT_EQ(code->Type, "website");
  EXPECT_TRUE(code->Img.starts_with(env_.Open().BaseUrl() + "/oauth2/authorize?"));
  EXPECT_EQ((*adapter)->GetLoginState().size(), 36u);
  ASSERT_TRUE((*adapter)->WaitLogin(global::GetGlobalCtx().WithTimeout(20s)).has_value());
  EXPECT_EQ((*adapter)->GetUserFields().UniqueID, "f1a2b3c4d5e6");
  EXPECT_EQ((*adapter)->GetUserFields().NickName, "快手开放平台用户");
  // Once a token is held, another login is refused instead of replacing it.
  EXPECT_TRUE(sErr::Is((*adapter)->LoginQr().error(), mrc::ErrAlreadyLogged));

  // A new adapter on the same browser finds the token where the session keeps it.
  auto again = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->LoginOK().has_value());
  // Equal access tokens show that the second adapter read the stored one and neither renewed it
  // nor logged in again.
  EXPECT_EQ((*again)->Token().AccessToken, (*adapter)->Token().AccessToken);
  driver->Close();
}

TEST_F(KuaiShouAPITest, WaitLoginTimesOutWithoutAuthorisation) {
  auto driver = NewDriver();
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value());
  ASSERT_TRUE((*adapter)->LoginQr().has_value());
  // The one-second limit on the context is what ends the wait, since no grant ever arrives.
  auto st = (*adapter)->WaitLogin(global::GetGlobalCtx().WithTimeout(1s));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Error(), "KuaiShou login timeout.");
  driver->Close();
}

TEST_F(KuaiShouAPITest, LoginOKRenewsAndOnlyARefusalInvalidatesTheLogin) {
  // Expiring in five minutes: renewed, and the renewal is written back at once.
  auto token = Issued();
  // The token is still valid for 300 seconds, yet LoginOK must already treat it as due for
  // renewal.
  token.ExpiresInUnix = Now() + 300;
  auto driver = DriverWithToken(token);
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value()) << adapter.error().Error();
  ASSERT_TRUE((*adapter)->LoginOK().has_value());
  EXPECT_NE((*adapter)->Token().AccessToken, token.AccessToken);
  auto stored = driver->GetLocalStorages();
  ASSERT_TRUE(stored.has_value());
  // Reads the token back from the browser, because a renewal held just in the adapter would be
  // lost to the next user of the session.
  EXPECT_EQ(oa::AccessToken_KS::FromJson(stored->at("aToken_ks"))->AccessToken, (*adapter)->Token().AccessToken);
  driver->Close();

  // The platform is down: an error that leaves the login (and its refresh token) alone.
  auto outage = Issued();
  // An expiry of 0 lies far in the past, so LoginOK has to call the refresh path, where the fault
  // waits.
  outage.ExpiresInUnix = 0;
  driver = DriverWithToken(outage);
  adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value());
  // Added after construction so that the LoginOK below is the call that meets it. A 502 says
  // nothing about the token, so it must not count as a refusal.
  env_.Open().AddFault({ks_open_emulator::Fault::Kind::HttpError, "/oauth2/refresh_token", 1, 0, "", 502});
  auto st = (*adapter)->LoginOK();
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(sErr::Is(st.error(), mrc::ErrLoginInvalid)) << st.error().Error();
  EXPECT_EQ((*adapter)->Token().RefreshToken, outage.RefreshToken);

  // The platform refuses it: the login is invalid.
  env_.Open().ExpireRefresh(outage.RefreshToken);
  st = (*adapter)->LoginOK();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(sErr::Is(st.error(), mrc::ErrLoginInvalid));
  driver->Close();
}

// The renewal spends the stored refresh token: a session left with the old one would be
// refused at its next renewal.
TEST_F(KuaiShouAPITest, ARenewalInsideTheUserInfoReadIsStoredAtOnce) {
  auto token = Issued();
  token.ExpiresInUnix = Now() + 300;
  auto driver = DriverWithToken(token);
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value()) << adapter.error().Error();
  EXPECT_EQ((*adapter)->GetUserFields().UniqueID, "f1a2b3c4d5e6");
  // LoginOK has not been called on this adapter, so the renewal cannot have come from there.
  const auto renewed = (*adapter)->Token();
  ASSERT_NE(renewed.RefreshToken, token.RefreshToken);

  auto stored = driver->GetLocalStorages();
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->count("aToken_ks"), 1u);
  EXPECT_EQ(oa::AccessToken_KS::FromJson(stored->at("aToken_ks"))->RefreshToken, renewed.RefreshToken);

  // The next user of the session picks up the renewed token and is logged in.
  auto next = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(next.has_value()) << next.error().Error();
  EXPECT_TRUE((*next)->LoginOK().has_value());
  EXPECT_EQ((*next)->Token().AccessToken, renewed.AccessToken);
  driver->Close();
}

TEST_F(KuaiShouAPITest, ABrokenStoredTokenFailsConstructionClearly) {
  auto driver = NewDriver();
  ASSERT_TRUE(driver->Navigate(env_.Open().BaseUrl() + "/").has_value());
  // Valid JSON with a refresh token but no access token: it parses, yet must not pass as a login.
  ASSERT_TRUE(driver->SetLocalStorages({{"aToken_ks", R"({"refresh_token":"r"})"}}).has_value());
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_FALSE(adapter.has_value());
  EXPECT_EQ(adapter.error().Error(), "init access_token fail invalid access token.");
  // The failed construction closes the browser itself, so this test makes no Close call of its
  // own.
  EXPECT_TRUE(driver->IsClosed());
}

TEST_F(KuaiShouAPITest, ReleaseClearAndTheAccountProxy) {
  auto driver = DriverWithToken(Issued());
  auto adapter = NewKuaiShouOpenAPIChrome(driver);
  ASSERT_TRUE(adapter.has_value());
  // This reference points into the adapter and is good just until adapter is replaced near the end
  // of the test.
  auto& a = **adapter;

  // An account without videos is a success with count 0, not an error.
  EXPECT_EQ(a.ClearVideo().value(), 0);

  mrc::ReleaseFile file;
  file.Title = "T";
  file.Tags = {"a"};
  file.Path = env_.MakeFile("r.mp4", 4000);
  // ReleaseContent reports through the file it is given as well: PublishID on success, Err on
  // failure.
  ASSERT_TRUE(a.ReleaseContent(file).has_value());
  EXPECT_FALSE(file.Err.has_value());
  EXPECT_FALSE(file.PublishID.empty());
  env_.Open().AddVideo("old");

  // The business error must come out as ErrLoginInvalid, both returned and kept in file.Err, so a
  // caller holding either one knows a new login is needed.
  env_.Open().AddFault({ks_open_emulator::Fault::Kind::Business, "/openapi/photo/publish", 1, 100200110, "expired"});
  auto failed = a.ReleaseContent(file);
  ASSERT_FALSE(failed.has_value());
  ASSERT_TRUE(file.Err.has_value());
  EXPECT_TRUE(sErr::Is(*file.Err, mrc::ErrLoginInvalid));

  mrc::ReleaseFile image;
  image.Type = 1;
  EXPECT_FALSE(a.ReleaseContent(image).has_value());
  EXPECT_TRUE(image.Err.has_value());

  auto list = a.PhotoInfoList("", 50);
  ASSERT_TRUE(list.has_value());
  // The two are the first release and "old". Neither the failed publish nor the refused image
  // added one.
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(a.ClearVideo().value(), 2);
  EXPECT_TRUE(env_.Open().Videos().empty());
  EXPECT_FALSE(a.DeleteVideo("3x404").has_value());
  driver->Close();

  // The account's proxy carries the clearing too: a dead proxy makes it fail.
  driver = DriverWithToken(Issued(), "http://127.0.0.1:1");
  adapter = NewKuaiShouOpenAPIChrome(driver);
  // Construction still succeeds behind the dead proxy, so the failure below belongs to the
  // clearing.
  ASSERT_TRUE(adapter.has_value()) << adapter.error().Error();
  EXPECT_EQ((*adapter)->OpenApi().ProxyUrl, "http://127.0.0.1:1");
  env_.Open().AddVideo("kept");
  EXPECT_FALSE((*adapter)->ClearVideo().has_value());
  // "kept" is still there, so no delete request reached the emulator by a route around the proxy.
  EXPECT_EQ(env_.Open().Videos().size(), 1u);
  driver->Close();
}

}  // namespace
}  // namespace vorelink::media_release
