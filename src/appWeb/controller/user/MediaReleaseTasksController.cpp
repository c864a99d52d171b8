/*
 * Serves the release-task console: list and form pages, saving, deleting, stopping and starting,
 * resetting, refreshing and the import template. Handlers for one stored task fetch it through
 * OwnTask, where an error means the lookup failed and an ID of 0 means there is no such task for
 * this user. Deleting and stopping or starting may touch several tasks, so the service returns a
 * status and a count, from which WriteCountedAnswer chooses the answer. The read handlers serve
 * pages and API requests alike and part ways at IsApiReq.
 */
#include "appWeb/controller/user/MediaReleaseTasksController.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "appWeb/controller/user/FormKit.h"
#include "appWeb/core/DataView.h"
#include "appWeb/core/Pager.h"
#include "appWeb/core/Response.h"
#include "config/Config.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "model/Labels.h"
#include "model/MediaReleaseTasks.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "global/Strings.h"


namespace vorelink::appWeb::controller::user {
namespace {

constexpr const char* kTemplateFileName = "Vorelink任务导入模板.xlsx";
constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

using global::ParseID;

using global::Trim;

// An array keeps the order of the platform table and has the same Code and Label entries as
// LabelsAsc, so a template can treat both alike.
Json PlatformLabels() {
  Json out = Json::array();
  for (const auto& [type, label] : media_release_comm::MediaReleaseTypeMap()) {
    out.push_back(Json{{"Code", std::string(type)}, {"Label", std::string(label)}});
  }
  return out;
}

// Several tasks at once: nothing refused is plain success; refusals with nothing changed
// are a failure; refusals beside changes are a success that still names the refusals.
void WriteCountedAnswer(Ctx& ctx, const sErr::Status& status, std::int64_t changed) {
  // With three tasks posted and one refused, `changed` is 2 and the answer is a success carrying
  // the refusal's text. With all three refused it is 0 and the answer is a failure. A good status
  // is a success even when the count is 0.
  if (status) {
    WriteResponse(ctx, NewSuccessResponse());
  } else if (changed == 0) {
    WriteResponse(ctx, NewFailErrResponse(status.error()));
  } else {
    auto msg = status.error().Error();
    WriteResponse(ctx, NewSuccessResponse(nullptr, msg.empty() ? "操作成功" : msg));
  }
}

// The task with this id when it belongs to `userID`, else the empty task.
sErr::Result<model::MediaReleaseTasks> OwnTask(services::MediaReleaseTasksService& service, std::uint64_t id,
                                               std::uint64_t userID) {
  // Without an ID there is nothing to look up, so the empty task comes back as a normal result;
  // GetItem relies on this to open the form for a new task.
  if (id == 0) return model::MediaReleaseTasks{};
  auto found = service.GetItem(id);
  if (!found) return found;
  // A foreign task looks just like a missing one, so a caller cannot reveal that it exists.
  if (found->ID == 0 || found->UserID != userID) return model::MediaReleaseTasks{};
  return found;
}

}  // namespace

void MediaReleaseTasksController::GetList(Ctx& ctx) {
  auto pager = NewPager(ctx);
  auto service = services::NewMediaReleaseTasksServiceByOrm();
  auto page = service.ListPage(ctx.QueryParams(), User.ID, pager.Offset, pager.Size);
  if (!page) {
    Fail(ctx, page.error());
    return;
  }
  // The total is known only after the query, and both answers below carry the pager, so it is set
  // before they part.
  pager.SetTotal(page->Total);
  Json list = Json::array();
  for (const auto& task : page->List) list.push_back(task.ShowMap());
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewPagerResponse(pager, Json{{"List", std::move(list)}}));
    return;
  }
  DataView dv;
  dv.Data["List"] = std::move(list);
  // The label lists and the tutorial address are for the page only, so they are built after the
  // API branch has returned.
  dv.Data["StatusMap"] = LabelsAsc(model::MediaReleaseTasksStatusMap);
  dv.Data["MediaReleaseTypeMap"] = PlatformLabels();
  dv.Data["Tutorial"] = config::Endpoint("tutorial");
  dv.Pager = std::move(pager);
  ResponseDataViewForm(ctx, "mediaReleaseTasks/list.html", std::move(dv));
}

void MediaReleaseTasksController::GetItem(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksServiceByOrm();
  auto task = OwnTask(service, ParseID(ctx.QueryValue("ID")), User.ID);
  if (!task) {
    Fail(ctx, task.error());
    return;
  }
  if (IsApiReq(ctx)) {
    // The API reports the empty task as not found, while the page below shows it as a blank form.
    if (task->ID == 0) {
      WriteResponse(ctx, NewFailErrResponse(sErr::ErrNotFoundData));
    } else {
      WriteResponse(ctx, NewSuccessResponse(Json{{"Item", task->ShowMap()}}));
    }
    return;
  }
  auto accounts = services::NewMediaAccountServiceByOrm().GetByUserIDOrderChromeDataIDDesc(User.ID);
  // The page is given up when the accounts cannot be read, instead of showing a form without
  // accounts to choose from.
  if (!accounts) {
    Fail(ctx, accounts.error());
    return;
  }
  Json accountList = Json::array();
  for (const auto& account : *accounts) accountList.push_back(account.ShowMap());

  DataView dv;
  dv.Data["Item"] = task->ShowMap();
  // Both settings are yes-or-no choices and share one map, listed with the higher code first.
  dv.Data["SuccessRemoveMap"] = LabelsDesc(model::IsMap);
  dv.Data["FailItemResetMap"] = LabelsDesc(model::IsMap);
  dv.Data["FormDisabled"] = ParseID(ctx.QueryValue("form-disabled"));
  dv.Data["MediaAccounts"] = std::move(accountList);
  // Once a task has published anything its account and folder stay as they are.
  dv.Data["HasRun"] = task->StartExecAt > 0 || !task->IsNotRelease();
  dv.PageJs.push_back("mediaReleaseTasks/item.js");
  ResponseDataViewForm(ctx, "mediaReleaseTasks/item.html", std::move(dv));
}

void MediaReleaseTasksController::PostEdit(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksServiceByOrm();
  // Filled by the service and read after a failure too: its account tells which login the page
  // should open.
  model::MediaReleaseTasks saved;
  auto st = service.SaveByCtx(ctx.RequestView(), User.ID, saved);
  if (st) {
    WriteResponse(ctx, NewSuccessResponse(saved.ShowMap()));
    return;
  }
  // The test on the account's ID matters because the service can fail before it has found an
  // account. With account 12 the layer opens "/mediaAccount/item?ReloadSelf=true&ID=12"; without
  // one the plain failure below is sent.
  if (sErr::Is(st.error(), sErr::ErrMediaAccountNotLogin) && saved.MediaAccount.ID != 0) {
    // The page opens the account's login in a layer; after it the user saves again.
    Json openUrl = {{"Content", "/mediaAccount/item?ReloadSelf=true&ID=" + std::to_string(saved.MediaAccount.ID)},
                    {"Title", "账户登录"},
                    {"Width", "70%"},
                    {"Height", "80%"},
                    {"Type", ""}};
    WriteResponse(ctx, NewFailErrResponse(st.error(), Json{{"_open_url", std::move(openUrl)}}));
    return;
  }
  WriteResponse(ctx, NewFailErrResponse(st.error()));
}

void MediaReleaseTasksController::PostDelete(Ctx& ctx) {
  // Starts at 0, so a call that fails before deleting anything is answered as a failure and not as
  // a partial success.
  std::int64_t deleted = 0;
  auto st = services::NewMediaReleaseTasksServiceByOrm().DeleteByCtx(ctx.RequestView(), User.ID, deleted);
  WriteCountedAnswer(ctx, st, deleted);
}

void MediaReleaseTasksController::GetImportTemplate(Ctx& ctx) {
  auto workbook = services::NewMediaReleaseTasksServiceByOrm().GetImportTemplate(Trim(ctx.QueryValue("Path")),
                                                                                  Trim(ctx.QueryValue("CrontabAt")));
  if (!workbook) {
    ResponseErrView(ctx, workbook.error());
    return;
  }
  // The workbook is written to memory in full before the response is touched, so a failure can
  // still be answered with the error page and not with a broken download.
  auto bytes = workbook->WriteToBuffer();
  if (!bytes) {
    ResponseErrView(ctx, bytes.error());
    return;
  }
  auto& res = ctx.Res();
  res.status = 200;
  res.SetHeader("Content-Disposition", std::string("attachment; filename=\"") + kTemplateFileName + "\"");
  // The server sets "Content-Length" from the body; a second one here would be a duplicate.
  res.SetContent(std::move(*bytes), kXlsxContentType);
}

void MediaReleaseTasksController::PostStopStart(Ctx& ctx) {
  std::int64_t changed = 0;
  auto st = services::NewMediaReleaseTasksServiceByOrm().StopStartByCtx_UserID(ctx.RequestView(), User.ID, changed);
  // As with PostDelete, a refusal of some tasks does not hide that others were changed.
  WriteCountedAnswer(ctx, st, changed);
}

void MediaReleaseTasksController::PostReset(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksServiceByOrm();
  // PostValue also looks into a JSON body, which ctx.FormValue alone does not cover, so a script
  // may post the ID either way.
  auto task = OwnTask(service, ParseID(PostValue(ctx, "ID")), User.ID);
  if (!task) {
    WriteResponse(ctx, NewFailErrResponse(task.error()));
    return;
  }
  // Covers a missing, an unknown and a foreign ID alike; without this test ResetFailTask would be
  // handed an empty task.
  if (task->ID == 0) {
    WriteResponse(ctx, NewFailResponse("不是一个有效的任务"));
    return;
  }
  if (auto st = service.ResetFailTask(*task); !st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

void MediaReleaseTasksController::PostRefresh(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksServiceByOrm();
  auto task = OwnTask(service, ParseID(PostValue(ctx, "ID")), User.ID);
  if (!task) {
    WriteResponse(ctx, NewFailErrResponse(task.error()));
    return;
  }
  // The posted Path is trimmed and passed on even when it is empty; the service settles what an
  // empty one means.
  if (auto st = service.RefreshTaskItems(*task, Trim(PostValue(ctx, "Path"))); !st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

}  // namespace vorelink::appWeb::controller::user
