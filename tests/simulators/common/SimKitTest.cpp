// The simulator kit over real loopback HTTP: knobs, records as received, the scan
// session, pages with the knobs put in, and the configuration file.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "simulators/common/SimServer.h"

namespace vs = vorelink::simulators;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The second host stands for two endpoint keys, so the tests can tell one port per host from one
// config entry per key. "/echo", "/who" and "/page" each send the result of one kit call back over
// HTTP, where a test can check it from the client's side.
class TwoHostSim final : public vs::SimServer {
 public:
  explicit TwoHostSim(std::string pagesDir)
      : SimServer({.platform = "twohost",
                   .hosts = {{"main", {"two.main"}}, {"images", {"two.images", "two.upload"}}},
                   .knobDefaults = {{"delayMs", 300}, {"names", {"a", "b"}}, {"nested", {{"x", 1}, {"y", 2}}}},
                   .pagesDir = std::move(pagesDir),
                   .sessionCookie = "two_session",
                   .sessionValue = "v-1"}) {}
  // The handlers capture this object, so the host threads are joined while it is still whole. The
  // base destructor calls Stop again and finds nothing left to do.
  ~TwoHostSim() override { Stop(); }

 protected:
  void AddRoutes() override {
    Post("/echo", [this](const httplib::Request& req, httplib::Response& res) { Json(res, RecordRequest("echo", req)); });
    Get("/who", [this](const httplib::Request& req, httplib::Response& res) { Json(res, {{"session", HasSession(req)}}); });
    Get("/page", [this](const httplib::Request&, httplib::Response& res) { ServePage(res, "page.html"); });
    // The trailing 1 registers the route on the second host alone; the main host answers 404 for
    // it.
    Get("/host", [](const httplib::Request&, httplib::Response& res) { res.set_content("images", "text/plain"); }, 1);
  }
};

class SimKit : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    char tmpl[] = "/tmp/vorelink-simkit-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The temporary stream closes at the end of the statement, so the page is on disk before a
    // request reads it.
    std::ofstream(dir_ / "page.html") << "<script>/*SIM_CONFIG*/</script>";
    sim_ = std::make_unique<TwoHostSim>(dir_.string());
    ASSERT_TRUE(sim_->Start(0));
  }
  void TearDown() override {
    // The server goes first because its handlers read pages from this folder.
    sim_.reset();
    fs::remove_all(dir_);
  }
  httplib::Client Client(std::size_t host = 0) { return httplib::Client("127.0.0.1", sim_->Port(host)); }

  fs::path dir_;
  std::unique_ptr<TwoHostSim> sim_;
};

}  // namespace

TEST_F(SimKit, KnobsMergeOverDefaultsAndReset) {
  // The override names only "nested.y"; the merge goes into the object, so "x" keeps its default
  // of 1.
  sim_->SetKnobs({{"delayMs", 0}, {"nested", {{"y", 5}}}});
  EXPECT_EQ(sim_->Knobs(), json({{"delayMs", 0}, {"names", {"a", "b"}}, {"nested", {{"x", 1}, {"y", 5}}}}));
  // A scripted run adds to the test's overrides over HTTP; a bad body changes nothing.
  auto c = Client();
  auto r = c.Post("/sim/knobs", R"({"names":["z"]})", "application/json");
  ASSERT_TRUE(r);
  // A merge patch replaces an array whole: ["a","b"] becomes ["z"], not a list of three.
  EXPECT_EQ(json::parse(r->body)["names"], json({"z"}));
  EXPECT_EQ(sim_->Knob<int>("delayMs"), 0);
  auto bad = c.Post("/sim/knobs", "[1,2]", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // Replacing the overrides drops the earlier ones; the reset route drops all and the records.
  sim_->SetKnobs({{"delayMs", 7}});
  EXPECT_EQ(sim_->Knob<json>("names"), json({"a", "b"}));
  sim_->AddRecord("x", {});
  ASSERT_TRUE(c.Post("/sim/reset", "", "application/json"));
  EXPECT_EQ(sim_->Knobs()["delayMs"], 300);
  EXPECT_TRUE(sim_->Records().empty());
}

TEST_F(SimKit, RequestsAreRecordedAsReceived) {
  auto c = Client();
  // The file name decides how a part is recorded: "title" has none and becomes a form field,
  // "file" has one and is listed with its size of 1234 instead of its content.
  httplib::MultipartFormDataItems parts = {{"title", "海边", "", ""}, {"file", std::string(1234, 'v'), "clip.mp4", "video/mp4"}};
  ASSERT_TRUE(c.Post("/echo?step=2&x=%E6%B5%B7", parts));
  ASSERT_TRUE(c.Post("/echo", "a=1&b=%E4%BA%8C", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(c.Post("/echo", R"({"publishTime":0,"topics":["旅行"]})", "application/json"));
  ASSERT_TRUE(c.Post("/echo", "not json", "text/plain"));

  auto recs = sim_->RecordsOf("echo");
  ASSERT_EQ(recs.size(), 4u);
  // The query stays percent-encoded as sent, while the urlencoded body below is decoded:
  // "%E4%BA%8C" is expected as "二".
  EXPECT_EQ(recs[0]["query"], "step=2&x=%E6%B5%B7");
  EXPECT_EQ(recs[0]["form"], json({{"title", "海边"}}));
  EXPECT_EQ(recs[0]["files"], json::array({{{"field", "file"}, {"name", "clip.mp4"}, {"size", 1234}}}));
  EXPECT_EQ(recs[1]["form"], json({{"a", "1"}, {"b", "二"}}));
  EXPECT_EQ(recs[2]["json"], json({{"publishTime", 0}, {"topics", {"旅行"}}}));
  EXPECT_EQ(recs[3]["body"], "not json");
  EXPECT_EQ(sim_->Count("echo"), 4u);
  EXPECT_EQ((*sim_->Last("echo"))["body"], "not json");

  // Pages record through the kit route; a record without a kind is refused.
  ASSERT_TRUE(c.Post("/sim/record", R"({"kind":"publish","data":{"title":"t"}})", "application/json"));
  EXPECT_EQ(c.Post("/sim/record", R"({"data":{}})", "application/json")->status, 400);
  EXPECT_EQ(*sim_->Last("publish"), json({{"title", "t"}}));
  auto all = json::parse(c.Get("/sim/records")->body);
  // Four echoes and one publish; the refused post left no record.
  EXPECT_EQ(all.size(), 5u);
}

TEST_F(SimKit, ScanHandsOutTheSessionOnce) {
  auto c = Client();
  auto poll = c.Get("/sim/poll");
  ASSERT_TRUE(poll);
  EXPECT_EQ(json::parse(poll->body)["scanned"], false);
  EXPECT_FALSE(poll->has_header("Set-Cookie"));

  ASSERT_TRUE(c.Post("/sim/scan", "", "application/json"));
  poll = c.Get("/sim/poll");
  EXPECT_EQ(json::parse(poll->body)["scanned"], true);
  // rfind with position 0 is a starts-with test. The ";" in the prefix pins the end of the value
  // and leaves the cookie's attributes unchecked.
  EXPECT_EQ(poll->get_header_value("Set-Cookie").rfind("two_session=v-1;", 0), 0u) << poll->get_header_value("Set-Cookie");
  EXPECT_EQ(json::parse(c.Get("/sim/poll")->body)["scanned"], false);
  // Three polls ran, but only the one that handed out the cookie adds a "scan" record.
  EXPECT_EQ(sim_->Count("scan"), 1u);

  auto who = [&](const std::string& cookie) {
    return json::parse(c.Get("/who", {{"Cookie", cookie}})->body)["session"].get<bool>();
  };
  // A cookie must match as a whole pair, wherever it stands in the header. The next two cases hold
  // the wanted pair as a prefix and as a suffix of a longer one.
  EXPECT_TRUE(who("other=1; two_session=v-1"));
  EXPECT_FALSE(who("two_session=v-10"));
  EXPECT_FALSE(who("xtwo_session=v-1"));
  // "sessionExpired" is not among this simulator's defaults; an override can add a knob as well as
  // change one.
  sim_->SetKnobs({{"sessionExpired", true}});
  EXPECT_FALSE(who("two_session=v-1"));
}

TEST_F(SimKit, PagesCarryTheKnobsAndTheKitScript) {
  sim_->SetKnobs({{"delayMs", 0}});
  auto page = Client().Get("/page");
  ASSERT_TRUE(page);
  auto knobs = sim_->Knobs().dump();
  // The comparison by text works because the JSON object keeps its keys sorted, so equal knobs
  // dump to the same string.
  EXPECT_NE(page->body.find("window.SIM = " + knobs + ";"), std::string::npos) << page->body;
  // The test page holds nothing but the marker, so this text can only come from the inserted kit
  // script.
  EXPECT_NE(page->body.find("window.sim = "), std::string::npos);
  EXPECT_EQ(page->body.find("/*SIM_CONFIG*/"), std::string::npos);
}

TEST_F(SimKit, EachHostHasItsPortAndTheConfigKeepsOtherEntries) {
  ASSERT_NE(sim_->Port(0), sim_->Port(1));
  EXPECT_EQ(Client(1).Get("/host")->body, "images");
  EXPECT_EQ(Client(0).Get("/host")->status, 404);
  // The kit's own routes answer on every host.
  EXPECT_EQ(Client(1).Get("/sim/knobs")->status, 200);

  auto path = (dir_ / "vorelink.json").string();
  // The file starts with a foreign endpoint, a stale one of this simulator and an unrelated
  // section: the first and last must survive, the stale one must be replaced.
  std::ofstream(path) << R"({"endpoints":{"cloud":"http://127.0.0.1:9400","two.main":"old"},"keys":{"k":"v"}})";
  ASSERT_TRUE(sim_->WriteConfigFile(path));
  std::ifstream in(path);
  auto cfg = json::parse(in);
  EXPECT_EQ(cfg["keys"], json({{"k", "v"}}));
  EXPECT_EQ(cfg["endpoints"], json({{"cloud", "http://127.0.0.1:9400"},
                                    {"two.main", sim_->Origin(0)},
                                    {"two.images", sim_->Origin(1)},
                                    {"two.upload", sim_->Origin(1)}}));
}
