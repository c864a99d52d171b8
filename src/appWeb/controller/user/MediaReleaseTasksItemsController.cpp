/*
 * Serves the item pages and item changes of release tasks, giving access through the owner of the
 * task. An item stores just its task's id, so the helpers load that task and compare its user with
 * `User.ID`. Reads replace an item that fails this test with the empty item, so callers need to
 * test for ID 0 alone. The handlers build their own service and end the request at the first
 * error. Lists and items are answered as JSON for data requests and as HTML otherwise.
 */
#include "appWeb/controller/user/MediaReleaseTasksItemsController.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "appWeb/controller/user/FormKit.h"
#include "appWeb/core/DataView.h"
#include "appWeb/core/Pager.h"
#include "appWeb/core/Response.h"
#include "global/TimeOfDay.h"
#include "model/Labels.h"
#include "model/MediaReleaseTasksItems.h"
#include "services/EvidenceStore.h"
#include "services/MediaReleaseTasksItemsService.h"
#include "global/Strings.h"

namespace vorelink::appWeb::controller::user {
namespace {

// The layout is written with Go's reference date: 2006 marks the year, 01 the month and 02 the
// day, so "2024-03-05" fits.
constexpr std::string_view kDateLayout = "2006-01-02";

using global::ParseID;

// Whether the task with this id exists and belongs to `userID`.
sErr::Result<bool> TaskIsUsers(services::MediaReleaseTasksItemsService& service, std::uint64_t taskID,
                               std::uint64_t userID) {
  // Id 0 stands for no task and is answered without a query.
  if (taskID == 0) return false;
  // Just these two columns are requested, so do not rely on other fields of this record.
  auto task = service.TasksRepo().GetByID(taskID, {"id", "user_id"});
  if (!task) return sErr::Fail(task.error());
  // A task that is not found has ID 0, so the ID has to be tested before the owner means anything.
  return task->ID != 0 && task->UserID == userID;
}

// Whether the task with this id exists and belongs to someone else.
sErr::Result<bool> TaskIsForeign(services::MediaReleaseTasksItemsService& service, std::uint64_t taskID,
                                 std::uint64_t userID) {
  // This is not the opposite of TaskIsUsers: for id 0 or a missing task both return false, which
  // lets PostEdit tell "someone else's" from "not there".
  if (taskID == 0) return false;
  auto task = service.TasksRepo().GetByID(taskID, {"id", "user_id"});
  if (!task) return sErr::Fail(task.error());
  return task->ID != 0 && task->UserID != userID;
}

// The item with this id when its task belongs to `userID`, else the empty item.
sErr::Result<model::MediaReleaseTasksItems> OwnItem(services::MediaReleaseTasksItemsService& service,
                                                    std::uint64_t id, std::uint64_t userID) {
  auto item = service.GetItem(id);
  if (!item) return item;
  // A missing item returns early with ID 0, the same shape that an item of another user's task
  // gets below.
  if (item->ID == 0) return item;
  auto own = TaskIsUsers(service, item->TasksID, userID);
  if (!own) return sErr::Fail(own.error());
  if (!*own) return model::MediaReleaseTasksItems{};
  return item;
}

}  // namespace

void NormaliseEndAtDateFilters(Ctx& ctx) {
  for (const char* key : {"EndAtElt", "EndAtEgt"}) {
    auto text = ctx.QueryValue(key);
    if (text.empty()) continue;
    // Text that does not parse as a date keeps its value. A parsed date is replaced by its seconds
    // in decimal, which is what later readers of the query see.
    if (auto midnight = global::Str2Time(kDateLayout, text)) SetCtxUrlParams(ctx, key, std::to_string(*midnight));
  }
}

void MediaReleaseTasksItemsController::GetList(Ctx& ctx) {
  auto taskID = ParseID(ctx.QueryValue("TaskID"));
  // The page links keep the dates as typed, so the search form shows them again.
  auto pager = NewPager(ctx);
  // This has to run before ListPage, which reads the dates from the same query parameters.
  NormaliseEndAtDateFilters(ctx);
  auto service = services::NewMediaReleaseTasksItemsServiceByOrm();
  auto own = TaskIsUsers(service, taskID, User.ID);
  if (!own) {
    Fail(ctx, own.error());
    return;
  }
  services::MediaReleaseTasksItemsListPage page;
  // For a task that is missing or not the user's, the page keeps its defaults and an ordinary
  // empty list is answered, not an error.
  if (*own) {
    auto found = service.ListPage(ctx.QueryParams(), taskID, pager.Offset, pager.Size);
    if (!found) {
      Fail(ctx, found.error());
      return;
    }
    page = std::move(*found);
  }
  pager.SetTotal(page.Total);
  Json list = Json::array();
  const services::EvidenceStore evidence;
  for (const auto& item : page.List) {
    auto shown = item.ShowMap();
    // The flag is looked up per row and added to the shown map; the item itself does not change.
    shown["HasEvidence"] = evidence.Has(item.ID);  // the queue's "查看截图" link
    list.push_back(std::move(shown));
  }
  if (IsApiReq(ctx)) {
    // The list is moved into the answer here, so this branch must return before the page code uses
    // it.
    WriteResponse(ctx, NewPagerResponse(pager, Json{{"List", std::move(list)}}));
    return;
  }
  DataView dv;
  dv.Data["List"] = std::move(list);
  dv.Data["TaskID"] = taskID;
  dv.Data["StatusMap"] = LabelsAsc(model::MediaReleaseTasksItemsStatusMap);
  dv.Pager = std::move(pager);
  ResponseDataViewForm(ctx, "mediaReleaseTasksItems/list.html", std::move(dv));
}

void MediaReleaseTasksItemsController::GetItem(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksItemsServiceByOrm();
  auto item = OwnItem(service, ParseID(ctx.QueryValue("ID")), User.ID);
  if (!item) {
    Fail(ctx, item.error());
    return;
  }
  if (IsApiReq(ctx)) {
    // A data request gets a not-found error for the empty item, while the page below is rendered
    // with the empty item's fields.
    if (item->ID == 0) {
      WriteResponse(ctx, NewFailErrResponse(sErr::ErrNotFoundData));
    } else {
      WriteResponse(ctx, NewSuccessResponse(Json{{"Item", item->ShowMap()}}));
    }
    return;
  }
  DataView dv;
  dv.Data["Item"] = item->ShowMap();
  ResponseDataViewForm(ctx, "mediaReleaseTasksItems/item.html", std::move(dv));
}

void MediaReleaseTasksItemsController::PostEdit(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksItemsServiceByOrm();
  auto taskID = ParseID(PostValue(ctx, "TaskID"));
  // Just a task of another user is stopped here. Id 0 or a missing task passes on to SaveByCtx,
  // whose error then becomes the answer.
  auto foreign = TaskIsForeign(service, taskID, User.ID);
  if (!foreign) {
    WriteResponse(ctx, NewFailErrResponse(foreign.error()));
    return;
  }
  if (*foreign) {
    // An item of another user's task is as unknown as a missing one.
    bool existing = ParseID(PostValue(ctx, "ID")) != 0;
    // The text depends on whether an item ID was posted: with one it reports an invalid ID,
    // without one an invalid task.
    WriteResponse(ctx, NewFailResponse(existing ? "无效的ID" : "不是一个有效的任务"));
    return;
  }
  auto saved = service.SaveByCtx(ctx.RequestView(), taskID);
  if (!saved) {
    WriteResponse(ctx, NewFailErrResponse(saved.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse(saved->ShowMap()));
}

void MediaReleaseTasksItemsController::PostDelete(Ctx& ctx) {
  auto service = services::NewMediaReleaseTasksItemsServiceByOrm();
  auto id = ParseID(PostValue(ctx, "ID"));
  // ID 0 skips the ownership test and goes to DeleteByID, which decides the answer.
  if (id != 0) {
    auto item = OwnItem(service, id, User.ID);
    if (!item) {
      WriteResponse(ctx, NewFailErrResponse(item.error()));
      return;
    }
    if (item->ID == 0) {
      WriteResponse(ctx, NewFailResponse("无效的数据"));
      return;
    }
  }
  if (auto st = service.DeleteByID(id); !st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

}  // namespace vorelink::appWeb::controller::user
