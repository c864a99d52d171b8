/*
 * Serves the kept evidence of a failed item as a page or JSON, as a screenshot and as an HTML
 * download, and lists the accounts that need a new login. The evidence handlers pass the same
 * gates in the same order: RefuseForeign answers and stops a request from another site, then
 * OwnEvidence ties the item to the current user through its task. The two file handlers go on to
 * test the record's flag, read the file and send it with headers that limit what the browser may
 * do with it. An unknown item and another user's item get the same answer, so the caller cannot
 * tell them apart.
 */
#include "appWeb/controller/user/EvidenceController.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>


#include "appWeb/core/DataView.h"
#include "appWeb/core/Response.h"
#include "global/TimeFormat.h"
#include "orm/Db.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/EvidenceStore.h"
#include "services/SessionHealthWatch.h"
#include "global/Strings.h"

namespace vorelink::appWeb::controller::user {
namespace {

using global::ParseID;

// Evidence shows what the user's platform pages looked like; another site's page must not
// be able to load it, not even by opening it in a window of its own.
bool RefuseForeign(Ctx& ctx) {
  // Browsers set Sec-Fetch-Site themselves. "same-origin" and "none", as for a typed address,
  // pass, and so does a request without the header. "same-site" is refused too, because another
  // port on the same host counts as the same site.
  const auto site = ctx.Header("Sec-Fetch-Site");
  const auto origin = ctx.Header("Origin");
  const bool foreignOrigin = !origin.empty() && origin != "http://" + ctx.Header("Host");
  if (site == "cross-site" || site == "same-site" || foreignOrigin) {
    ctx.Text("403 Forbidden: cross-site request refused", 403);
    // True means the answer is already written, so the caller must return without writing another.
    return true;
  }
  return false;
}

void NotFound(Ctx& ctx) {
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewFailErrResponse(sErr::ErrNotFoundData));
  } else {
    ctx.Text(sErr::ErrNotFoundData.Error(), 404);
  }
}

// The item named by the query's "ID" when its task belongs to `userID` and evidence of it
// is kept.
std::optional<services::EvidenceRecord> OwnEvidence(Ctx& ctx, std::uint64_t userID) {
  const auto id = ParseID(ctx.QueryValue("ID"));
  if (id == 0) return std::nullopt;
  auto db = orm::GetDb();
  // Only the columns the ownership test needs are requested, here and for the task below; do not
  // rely on other fields of either record.
  auto item = repositories::MediaReleaseTasksItemsRepoGorm(db).GetByID(id, {"id", "tasks_id"});
  if (!item || item->ID == 0) return std::nullopt;
  auto task = repositories::MediaReleaseTasksRepoGorm(db).GetByID(item->TasksID, {"id", "user_id"});
  // The owner is recorded on the task and not on the item, hence the second lookup. A failed
  // lookup, a missing row and a foreign task all end as "no evidence".
  if (!task || task->ID == 0 || task->UserID != userID) return std::nullopt;
  return services::EvidenceStore().Load(id);
}

// Holds the whole file in memory, read in binary mode so that image bytes stay unchanged. Nullopt
// means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SendFile(Ctx& ctx, std::string bytes, const char* type) {
  auto& res = ctx.Res();
  res.status = 200;
  // "nosniff" holds the browser to the type given here, the sandbox policy stops scripts and
  // further loads if the content is opened as a document, and "no-store" keeps it out of the
  // browser's cache.
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Content-Security-Policy", "sandbox; default-src 'none'");
  res.SetHeader("Cache-Control", "no-store");
  res.SetContent(std::move(bytes), type);
}

}  // namespace

void EvidenceController::GetView(Ctx& ctx) {
  if (RefuseForeign(ctx)) return;
  auto record = OwnEvidence(ctx, User.ID);
  if (!record) {
    if (IsApiReq(ctx)) {
      NotFound(ctx);
    } else {
      ResponseErrView(ctx, sErr::New("该条目没有保存失败截图"));
    }
    return;
  }
  // The two flags tell the page which of the files it can ask GetScreenshot and GetHtml for.
  Json data = {{"ItemID", record->ItemID},
               {"MediaType", record->MediaType},
               {"URL", record->URL},
               {"Message", record->Message},
               {"CreatedAt", global::FormatDateTimeOrEmpty(record->CreatedAt)},
               {"HasScreenshot", record->HasScreenshot},
               {"HasHtml", record->HasHtml}};
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewSuccessResponse(Json{{"Item", std::move(data)}}));
    return;
  }
  DataView dv;
  dv.Data["Item"] = std::move(data);
  ResponseDataView(ctx, "evidence/view.html", std::move(dv));
}

void EvidenceController::GetScreenshot(Ctx& ctx) {
  if (RefuseForeign(ctx)) return;
  auto record = OwnEvidence(ctx, User.ID);
  if (!record || !record->HasScreenshot) return NotFound(ctx);
  // The flag only says what the record holds; the file itself may be gone, which ReadAll reports.
  auto bytes = ReadAll(services::EvidenceStore().FilePath(record->ItemID, services::EvidenceStore::kScreenshotFile));
  if (!bytes) return NotFound(ctx);
  SendFile(ctx, std::move(*bytes), "image/png");
}

void EvidenceController::GetHtml(Ctx& ctx) {
  if (RefuseForeign(ctx)) return;
  auto record = OwnEvidence(ctx, User.ID);
  if (!record || !record->HasHtml) return NotFound(ctx);
  auto bytes = ReadAll(services::EvidenceStore().FilePath(record->ItemID, services::EvidenceStore::kHtmlFile));
  if (!bytes) return NotFound(ctx);
  // SendFile leaves this header alone, so it can be set first. Item 7 is saved as
  // "evidence-7.html.txt"; the last ending keeps the saved file from opening as a web page.
  ctx.Res().SetHeader("Content-Disposition",
                       "attachment; filename=\"evidence-" + std::to_string(record->ItemID) + ".html.txt\"");
  SendFile(ctx, std::move(*bytes), "text/plain; charset=utf-8");
}

void SessionHealthController::GetAccounts(Ctx& ctx) {
  auto accounts = services::AccountsToLogInAgain(orm::GetDb(), User.ID);
  if (!accounts) {
    WriteResponse(ctx, NewFailErrResponse(accounts.error()));
    return;
  }
  // Stays an array when no account needs a login, so the banner gets [] and not null.
  Json list = Json::array();
  for (const auto& a : *accounts) {
    list.push_back(Json{{"ID", a.ID},
                        {"MediaType", a.MediaType},
                        {"MediaTypeDesc", a.MediaTypeDesc},
                        {"MediaNickName", a.MediaNickName}});
  }
  WriteResponse(ctx, NewSuccessResponse(Json{{"List", std::move(list)}}));
}

}  // namespace vorelink::appWeb::controller::user
