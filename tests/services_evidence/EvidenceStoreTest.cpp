// The evidence store on a real folder: what one save leaves, a second failure of the same
// item, the clean-up of old evidence by count and by size, and a folder it cannot write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "services/EvidenceStore.h"

namespace vorelink::services {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vorelink-evidence-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

EvidenceRecord Record(std::uint64_t item, std::int64_t createdAt, std::string message = "发布失败") {
  EvidenceRecord r;
  r.Key = std::to_string(item);
  r.ItemID = item;
  r.MediaType = "DouYin";
  r.Operation = "release";
  r.URL = "http://127.0.0.1:1/creator-micro/content/upload";
  r.Message = std::move(message);
  r.CreatedAt = createdAt;
  return r;
}

std::vector<std::string> Folders(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(root)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EvidenceStore, KeepsOneFolderPerItemAndALaterFailureReplacesIt) {
  TempDir dir;
  EvidenceStore store(dir.path() / "evidence");
  ASSERT_TRUE(store.Save(Record(7, 100, "第一次"), "\x89PNG-one", "<html>one</html>"));
  ASSERT_TRUE(store.Save(Record(7, 200, "第二次"), "", "<html>two</html>"));

  EXPECT_EQ(Folders(dir.path() / "evidence"), std::vector<std::string>{"7"});
  auto loaded = store.Load(7);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Message, "第二次");
  EXPECT_EQ(loaded->URL, "http://127.0.0.1:1/creator-micro/content/upload");
  EXPECT_FALSE(loaded->HasScreenshot);  // the second page could not be photographed
  EXPECT_TRUE(loaded->HasHtml);
  // Nothing of the first failure is left to be taken for the second one's.
  EXPECT_FALSE(fs::exists(store.FilePath(7, EvidenceStore::kScreenshotFile)));
  std::ifstream html(store.FilePath(7, EvidenceStore::kHtmlFile));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(html), {}), "<html>two</html>");
  EXPECT_TRUE(store.Has(7));
  EXPECT_FALSE(store.Has(8));
  EXPECT_FALSE(store.Load(0));
}

TEST(EvidenceStore, RemovesTheOldestFirstUntilCountAndSizeFit) {
  struct Case {
    const char* name;
    EvidenceLimits limits;
    std::vector<std::string> kept;
  };
  // Five items of 1000 bytes of pages each (plus a small meta file), saved newest last but
  // not in id order, so that age and not the name decides.
  const std::vector<std::pair<std::uint64_t, std::int64_t>> saves = {{5, 10}, {3, 20}, {9, 30}, {1, 40}, {4, 50}};
  const std::vector<Case> cases = {
      {"count", {.MaxItems = 3, .MaxBytes = 1u << 30}, {"1", "4", "9"}},
      {"size", {.MaxItems = 100, .MaxBytes = 2 * 1000 + 1500}, {"1", "4"}},
      {"both within", {.MaxItems = 5, .MaxBytes = 1u << 30}, {"1", "3", "4", "5", "9"}},
      {"one", {.MaxItems = 1, .MaxBytes = 1u << 30}, {"4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EvidenceStore store(dir.path(), c.limits);
    for (auto [item, at] : saves) ASSERT_TRUE(store.Save(Record(item, at), std::string(600, 'p'), std::string(400, 'h')));
    EXPECT_EQ(Folders(dir.path()), c.kept);
  }
}

TEST(EvidenceStore, AnUnwritableFolderFailsTheSaveAndLeavesNothingBehind) {
  if (::geteuid() == 0) {
    // root writes anywhere: a path below a plain file stands for the broken folder.
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EvidenceStore store(dir.path() / "file" / "evidence");
    EXPECT_FALSE(store.Save(Record(1, 1), "png", "html"));
    EXPECT_FALSE(store.Has(1));
    return;
  }
  TempDir dir;
  fs::create_directories(dir.path() / "evidence");
  fs::permissions(dir.path() / "evidence", fs::perms::owner_read | fs::perms::owner_exec);
  EvidenceStore store(dir.path() / "evidence");
  EXPECT_FALSE(store.Save(Record(1, 1), "png", "html"));
  EXPECT_FALSE(store.Has(1));
}

TEST(EvidenceStore, AFolderLeftAsideByADeadProcessIsSweptAndKeysCannotLeaveTheRoot) {
  TempDir dir;
  EvidenceStore store(dir.path());
  fs::create_directories(dir.path() / ".tmp-3-dead");
  std::ofstream(dir.path() / ".tmp-3-dead" / "page.html") << "half";
  ASSERT_TRUE(store.Save(Record(2, 5), "png", "html"));
  EXPECT_EQ(Folders(dir.path()), std::vector<std::string>{"2"});

  for (const char* key : {"../escape", ".hidden", ""}) {
    auto r = Record(3, 6);
    r.Key = key;
    EXPECT_FALSE(store.Save(r, "png", "html")) << key;
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// The pages of logged-in accounts are their owner's only, whatever the process's umask;
// what an older version left open to others is closed by the next save. An item's folder
// goes with the item and only its own.
TEST(EvidenceStore, FoldersAndFilesAreTheOwnersOnlyAndGoWithTheirItem) {
  struct Umask {
    mode_t previous = ::umask(022);
    ~Umask() { ::umask(previous); }
  } openUmask;
  TempDir dir;
  const auto root = dir.path() / "evidence";
  fs::create_directories(root / "3");
  std::ofstream(root / "3" / EvidenceStore::kMetaFile) << R"({"Key":"3","ItemID":3,"CreatedAt":1})";
  std::ofstream(root / "3" / EvidenceStore::kHtmlFile) << "<html>old</html>";
  for (const auto& old : {root, root / "3"}) fs::permissions(old, fs::perms(0755));

  EvidenceStore store(root);
  ASSERT_TRUE(store.Save(Record(7, 100), "\x89PNG", "<html>new</html>"));
  const auto owner = fs::perms::owner_all;
  const auto ownerFile = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(Mode(root), owner);
  for (const char* item : {"7", "3"}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(Mode(root / item), owner);
    for (const auto& file : fs::directory_iterator(root / item)) EXPECT_EQ(Mode(file.path()), ownerFile) << file.path();
  }

  ASSERT_TRUE(store.Remove(7));
  EXPECT_FALSE(store.Has(7));
  EXPECT_FALSE(fs::exists(root / "7"));
  EXPECT_TRUE(store.Has(3));
  EXPECT_TRUE(store.Remove(7));  // already gone
}

}  // namespace
}  // namespace vorelink::services
