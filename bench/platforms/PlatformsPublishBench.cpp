// One video publish per platform against its simulator, with page pauses at 0 and the
// simulators' own delays at 0: the wall time of ReleaseContent and the DevTools commands
// it sent, next to one plain page load of the same simulator measured in the same run.
// Each platform is one row of kPlatforms; later platforms add theirs.
//
// Commands are counted by wrapping send(): the driver writes each command as one JSON
// message beginning with {"id": to Chromium.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "config/Config.h"
#include "global/TimeFormat.h"
#include "media_release/MediaReleaseFactory.h"
#include "simulators/acfun/AcFunSimulator.h"
#include "simulators/baijiahao/BaiJiaHaoSimulator.h"
#include "simulators/bilibili/BiliBiliSimulator.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "simulators/kuaishou/KuaiShouSimulator.h"
#include "simulators/shipin/ShiPinSimulator.h"
#include "simulators/toutiao/TouTiaoSimulator.h"
#include "simulators/xiaohongshu/XiaoHongShuSimulator.h"
#include "simulators/xigua/XiGuaSimulator.h"
#include "simulators/zhihu/ZhiHuSimulator.h"

namespace {
// Shared by whichever threads call send(), hence atomic. It is not reset between rows; RunOne
// takes the difference of two loads instead.
std::atomic<long> gCommands{0};
}

// Defined in the executable with C linkage and libc's exact signature, so dynamically resolved
// calls to send() land here first. Arguments and return value pass through unchanged, so callers
// see normal socket behaviour.
extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  using SendFn = ssize_t (*)(int, const void*, size_t, int);
  // RTLD_NEXT finds the next definition in the search order after this one; a plain call to send()
  // here would recurse without end. The static is initialised once, on the first call, even with
  // several threads.
  static SendFn real = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
  // The length test comes first so that memcmp never reads past a short buffer. A command written
  // in several pieces counts once, because the prefix is at the start of the first piece.
  if (len > 6 && std::memcmp(buf, "{\"id\":", 6) == 0) gCommands.fetch_add(1);
  return real(fd, buf, len, flags);
}

namespace {

namespace fs = std::filesystem;
namespace mrc = vorelink::media_release_comm;
namespace sims = vorelink::simulators;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// Decides the "met" or "MISSED" column and nothing else; the exit code does not depend on it.
constexpr double kGoalMs = 2000;

// One benchmark row, consumed by RunOne. The simulator is held as a factory, so it is built when
// its row runs and is gone before the next row begins.
struct Platform {
  const char* type;
  std::function<std::unique_ptr<sims::SimServer>()> sim;
  json knobs;                                // the simulator's delays at 0
  // Resolved through config::Endpoint after the row's config file is loaded. pagePath is appended
  // by plain concatenation, so it has to begin with a slash.
  const char* endpointKey;
  const char* pagePath;                      // reference page, also opened before the publish
  // Runs after RunOne has set Title, Desc and Path, so a row may also replace those, as
  // JinRiTouTiao does with Desc.
  std::function<void(mrc::ReleaseFile&, const fs::path&)> item;  // the options on top of a plain video
};

// Built on the first call and kept until exit, so the returned reference stays valid. The order of
// the rows is the order in which they run and print.
const std::vector<Platform>& Platforms() {
  static const std::vector<Platform> platforms = {
      {"DouYin", [] { return std::make_unique<sims::douyin::DouYinSimulator>(); }, {{"uploadDelayMs", 0}},
       "douyin.creator", "/creator-micro/content/manage",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
       }},
      {"KuaiShou", [] { return std::make_unique<sims::kuaishou::KuaiShouSimulator>(); },
       {{"uploadDelayMs", 0}, {"pollMs", 60000}}, "kuaishou.creator", "/article/manage/video",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.Goods = "夏季纯棉T恤";
         // 86400 seconds is one day. The clock is read when the row runs, not when the table is
         // built, so the time spent on earlier rows does not eat into the margin.
         f.CrontabAt = vorelink::global::NowUnix() + 86400;
       }},
      {"XiaoHongShu", [] { return std::make_unique<sims::xiaohongshu::XiaoHongShuSimulator>(); },
       {{"uploadDelayMs", 0}}, "xiaohongshu.creator", "/creator/notemanage",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.Addr = "静安寺";
         f.CrontabAt = vorelink::global::NowUnix() + 86400;
       }},
      {"XiaoHongShu_Shangjia", [] { return std::make_unique<sims::xiaohongshu::XiaoHongShuShangjiaSimulator>(); },
       {{"uploadDelayMs", 0}}, "xiaohongshu.merchant", "/app-note/note-list",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.Goods = "123456#红色;XL";
         f.CrontabAt = vorelink::global::NowUnix() + 86400;
       }},
      {"ShiPin", [] { return std::make_unique<sims::shipin::ShiPinSimulator>(); },
       {{"uploadDelayMs", 0}, {"coverTabDelayMs", 0}}, "shipin.creator", "/platform/post/list",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         // The topic bounds are left alone here, so ReleaseFile's own defaults apply.
         f.Tags = {"旅行"};
         f.Cover = (dir / "cover.png").string();
         f.Addr = "静安寺";
         f.Category = {"生活"};
       }},
      {"BaiJiaHao", [] { return std::make_unique<sims::baijiahao::BaiJiaHaoSimulator>(); },
       {{"uploadDelayMs", 0}, {"coverSlots", 3}}, "baijiahao.creator", "/builder/rc/content",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行", "海边"};
         // Two tags against bounds of 1; in the other rows that set the bounds, they equal the
         // number of tags.
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.Category = {"旅游", "出境游"};
       }},
      {"ZhiHu", [] { return std::make_unique<sims::zhihu::ZhiHuSimulator>(); }, json::object(), "zhihu.creator",
       "/creator/manage/creation/all",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行", "美食"};
         f.Cover = (dir / "cover.png").string();
         f.Category = {"科技", "数码"};
       }},
      {"AcFun", [] { return std::make_unique<sims::acfun::AcFunSimulator>(); }, {{"uploadDelayMs", 0}},
       "acfun.member", "/video-history",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行", "海边"};
         f.Cover = (dir / "cover.png").string();
         f.Category = {"生活", "美食"};
       }},
      {"BLIBLI", [] { return std::make_unique<sims::bilibili::BiliBiliSimulator>(); }, {{"uploadDelayMs", 0}},
       "bilibili.member", "/platform/upload-manager/article",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.Category = {"生活", "美食"};
       }},
      // The reference page is the studio root, whose reward-project answer names the user.
      {"XiGua", [] { return std::make_unique<sims::xigua::XiGuaSimulator>(); }, {{"uploadDelayMs", 0}},
       "xigua.studio", "/",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行"};
         f.TagsTopicsMin = f.TagsTopicsMax = 1;
         f.Cover = (dir / "cover.png").string();
         f.CrontabAt = vorelink::global::NowUnix() + 86400;
       }},
      {"JinRiTouTiao", [] { return std::make_unique<sims::toutiao::TouTiaoSimulator>(); },
       {{"uploadDelayMs", 0}}, "toutiao.mp", "/profile_v4/manage/content/all",
       [](mrc::ReleaseFile& f, const fs::path& dir) {
         f.Tags = {"旅行", "海边"};
         f.TagsTopicsMin = f.TagsTopicsMax = 2;
         f.Cover = (dir / "cover.png").string();
         // Replaces the description RunOne had already filled in.
         f.Desc = "海风很舒服";
         f.CrontabAt = vorelink::global::NowUnix() + 86400;
       }},
  };
  return platforms;
}

// The result text doubles as the status: main treats exactly "ok" as success and prints anything
// else as the reason. The figures stay 0 when RunOne returns before measuring.
struct Row {
  std::string result = "not run";
  double ms = 0;
  long commands = 0;
  double refMs = 0;
  long refCommands = 0;
};

// Sets up simulator, configuration, browser, session and adapter in that order, since each step
// uses what came before. A set-up failure returns early with its message in the result. The index
// keeps the config file and browser profile of one row apart from those of the others in the
// shared directory.
Row RunOne(const Platform& p, const fs::path& dir, int index) {
  Row row;
  auto sim = p.sim();
  // Set before Start, so that no request is served with the default delays.
  sim->SetKnobs(p.knobs);
  if (!sim->Start(0)) {
    row.result = "simulator did not start";
    return row;
  }
  auto cfg = dir / ("vorelink-" + std::to_string(index) + ".json");
  sim->WriteConfigFile(cfg.string());
  // The configuration is process-wide: nothing from this call is kept here, yet config::Endpoint
  // reads it below. Rows therefore have to run one after another.
  if (auto loaded = vorelink::config::LoadConfigFile(cfg.string()); !loaded) {
    row.result = loaded.error().Error();
    return row;
  }
  auto options = std::make_shared<vorelink::browser_driver::ChromeOptions>();
  options->Headless = true;
  options->ExecPath = "/usr/bin/chromium";
  // A fresh profile for this row, so cookies and cache of an earlier platform cannot influence its
  // timings.
  options->UserDataDir = (dir / ("profile-" + std::to_string(index))).string();
  options->WindowSize = {1366, 900};
  auto created = vorelink::browser_driver::ChromeDriver::NewChromeDriver(options);
  if (!created) {
    row.result = created.error().Error();
    return row;
  }
  // Ownership becomes shared because the adapter is given the same driver that this function goes
  // on using for the reference page.
  std::shared_ptr<vorelink::browser_driver::ChromeDriver> driver(std::move(*created));
  // The session has to be in place before the first navigation, so that the pages are requested
  // with it.
  driver->SetCookies({json{{"name", sim->SessionCookie()}, {"value", sim->SessionValue()}, {"domain", "127.0.0.1"}, {"path", "/"}}});
  auto adapter = vorelink::media_release::NewMediaReleasePlatformByType(p.type, driver);
  if (!adapter) {
    row.result = adapter.error().Error();
    return row;
  }

  auto page = vorelink::config::Endpoint(p.endpointKey) + p.pagePath;
  // This first load is left out of the figures. It takes the cold-start cost, so the timed load
  // below and the publish both start from a browser that has already opened the page.
  driver->Navigate(page);
  long c0 = gCommands.load();
  auto t0 = Clock::now();
  driver->Navigate(page);
  row.refMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  row.refCommands = gCommands.load() - c0;

  mrc::ReleaseFile file;
  file.Title = "基准测试视频";
  file.Desc = "描述";
  file.Path = (dir / "clip.mp4").string();
  p.item(file, dir);
  // New baselines for counter and clock, taken after the item is filled in, so that the timed span
  // holds ReleaseContent alone.
  c0 = gCommands.load();
  t0 = Clock::now();
  auto st = (*adapter)->ReleaseContent(file);
  row.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  row.commands = gCommands.load() - c0;
  row.result = st ? "ok" : st.error().Error();
  // An error message may span lines; flattening it keeps the printed table at one line per
  // platform.
  for (auto& c : row.result) {
    if (c == '\n') c = ' ';
  }
  (*adapter)->Close();
  // Stopped after the adapter is closed, so the adapter's own clean-up still finds its server
  // running.
  sim->Stop();
  return row;
}

}  // namespace

int main() {
  // Set before a driver or adapter exists, so that their code finds it whenever it reads the
  // environment. The last argument replaces a value inherited from the shell.
  setenv("VORELINK_PAGE_SLEEP_SCALE", "0", 1);
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/vorelink-platforms-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  // Filler bytes, not real media; the small sizes keep file transfer from dominating the wall
  // time. Each temporary stream is flushed and closed at the end of its statement, before a
  // publish opens the file.
  std::ofstream(dir / "clip.mp4") << std::string(4096, 'x');
  std::ofstream(dir / "cover.png") << std::string(64, 'x');

  bool allOk = true;
  std::printf("%-10s %9s %8s %9s %9s %8s %11s  %s\n", "platform", "wall ms", "goal", "commands", "ref ms",
              "ref cmds", "x page load", "result");
  int index = 0;
  for (const auto& p : Platforms()) {
    auto row = RunOne(p, dir, index++);
    bool ok = row.result == "ok";
    // One failed platform makes the exit code 1, but the remaining rows still run.
    allOk = allOk && ok;
    // The ratio column is publish time over reference time: 1500 ms against 300 ms prints 5.0. A
    // row without a reference prints 0.0 instead of dividing by zero.
    std::printf("%-10s %9.0f %8s %9ld %9.0f %8ld %11.1f  %s\n", p.type, row.ms,
                row.ms <= kGoalMs ? "met" : "MISSED", row.commands, row.refMs, row.refCommands,
                row.refMs > 0 ? row.ms / row.refMs : 0.0, row.result.c_str());
  }
  std::printf("goal: wall time per item <= %.0f ms at page-sleep scale 0\n", kGoalMs);
  // The error_code form keeps a failed clean-up from throwing and hiding the benchmark's result.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return allOk ? 0 : 1;
}
