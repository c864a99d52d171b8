/*
 * Serves the media-account console: pages and JSON answers for listing accounts, binding a proxy,
 * logging in, handling works and deleting. Handlers for a stored account either fetch it through
 * OwnAccount first or hand the user's ID to the service along with the request. AccountShowMap and
 * ProxyListJson shape what the views receive, and WriteStatus turns a bare status into an answer.
 * A login spans several requests: PostAdd starts it and returns an ID, and GetLoginSelect is then
 * polled until it reports something other than a wait.
 */
#include "appWeb/controller/user/MediaAccountController.h"

#include <charconv>

#include "appWeb/core/DataView.h"
#include "appWeb/core/Pager.h"
#include "appWeb/core/Response.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "media_release/media_release_open_api/KSOpenAPI.h"
#include "model/MediaAccount.h"
#include "services/MediaAccountService.h"
#include "services/ProxyService.h"
#include "global/Strings.h"

namespace vorelink::appWeb::controller::user {
namespace {

namespace comm = media_release_comm;

// Changing the value after "_t=" gives the script a new address, so browsers fetch it again
// instead of using a cached copy.
constexpr const char* kItemScript = "mediaAccount/item.js?_t=1685694405";

using global::ParseID;

using global::Trim;

// The account's show map. The platform label comes from the platform table and the bound
// proxy from the proxy console's own view (password masked) even when the process has not
// installed the record layer's hooks.
Json AccountShowMap(const model::MediaAccount& account) {
  Json m = account.ShowMap();
  // A label that ShowMap has filled is kept. The Kuaishou open platform is named by its own
  // constant, other types by the platform table, and a type the table does not know gets an empty
  // label.
  if (m.value("MediaTypeDesc", std::string()).empty()) {
    m["MediaTypeDesc"] = account.MediaType == comm::MediaTypeKuaiShouOpenAPI
                             ? std::string(media_release_open_api::kKuaiShouOpenAPILabel)
                             : std::string(comm::MediaReleaseTypeLabel(account.MediaType).value_or(""));
  }
  // A proxy ID of 0 means none is bound, and the entry from ShowMap is left as it is.
  if (account.Proxy.ID != 0) m["Proxy"] = services::ProxyShowMap(account.Proxy);
  return m;
}

// Platform types in the console's order, type to label.
Json MediaReleaseTypeMapJson() {
  Json out = Json::object();
  for (const auto& [type, label] : comm::MediaReleaseTypeMap()) out[std::string(type)] = std::string(label);
  // Offered only when the application's keys are configured: its login needs them.
  if (media_release_open_api::KuaiShouOpenAPIConfigured()) {
    out[std::string(comm::MediaTypeKuaiShouOpenAPI)] = media_release_open_api::kKuaiShouOpenAPILabel;
  }
  return out;
}

// The running forwarders of this user's proxies: the choices for binding an account.
Json ProxyListJson(std::uint64_t userID) {
  Json out = Json::array();
  auto list = services::NewProxyServiceByOrm().ListStatusYes();
  // A failed lookup gives an empty list, so the page still opens, with no proxy to choose.
  if (!list) return out;
  for (const auto& p : *list) {
    // ListStatusYes() is not told the user, so the narrowing to this user's proxies has to happen
    // here.
    if (p.UserID == userID) out.push_back(services::ProxyShowMap(p));
  }
  return out;
}

// The account with `id` when it belongs to `userID`; the zero record otherwise (also when
// the lookup fails, which the callers report as a missing account).
model::MediaAccount OwnAccount(services::MediaAccountService& service, std::uint64_t id, std::uint64_t userID) {
  if (id == 0) return {};
  auto found = service.GetByID(id);
  // A `userID` of 0 is refused on its own account; otherwise a request without a user would match
  // accounts whose UserID is 0.
  if (!found || found->UserID != userID || userID == 0) return {};
  return *found;
}

// For operations that return no data: the error is read only when the status is a failure.
void WriteStatus(Ctx& ctx, const sErr::Status& st) {
  WriteResponse(ctx, st ? NewSuccessResponse() : NewFailErrResponse(st.error()));
}

// One work of an open-platform account with the field names the page uses.
Json WorkJson(const nlohmann::json& work) {
  // Looks for the page's own name first and the wire name second, and gives null when neither is
  // there, so the result has its ten keys in every case. From {"photo_id": "a1"} PhotoID becomes
  // "a1" and the other nine are null. A null stored under the first name wins over a value under
  // the second.
  auto pick = [&](const char* name, const char* wire) -> nlohmann::json {
    if (work.contains(name)) return work[name];
    if (work.contains(wire)) return work[wire];
    return nullptr;
  };
  Json out;
  out["PhotoID"] = pick("PhotoID", "photo_id");
  out["Caption"] = pick("Caption", "caption");
  out["Cover"] = pick("Cover", "cover");
  out["PlayUrl"] = pick("PlayUrl", "play_url");
  out["CreateTime"] = pick("CreateTime", "create_time");
  out["LikeCount"] = pick("LikeCount", "like_count");
  out["CommentCount"] = pick("CommentCount", "comment_count");
  out["ViewCount"] = pick("ViewCount", "view_count");
  out["Pending"] = pick("Pending", "pending");
  out["CreateTimeText"] = pick("CreateTimeText", "create_time_text");
  return out;
}

}  // namespace

void MediaAccountController::GetList(Ctx& ctx) {
  // The pager gives the query its offset and size, but learns the total only from the result.
  // SetTotal therefore has to come after the query and before the pager goes into an answer.
  auto pager = NewPager(ctx);
  auto page = services::NewMediaAccountServiceByOrm().ListPage(ctx.QueryParams(), User.ID, pager.Offset, pager.Size);
  if (!page) {
    if (IsApiReq(ctx)) {
      WriteResponse(ctx, NewFailErrResponse(page.error()));
    } else {
      ResponseErrView(ctx, page.error());
    }
    return;
  }
  pager.SetTotal(page->Total);
  Json list = Json::array();
  for (const auto& account : page->List) list.push_back(AccountShowMap(account));
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewPagerResponse(pager, Json{{"List", std::move(list)}}));
    return;
  }
  DataView dv;
  dv.Data["List"] = std::move(list);
  dv.Data["MediaReleaseTypeMap"] = MediaReleaseTypeMapJson();
  dv.Pager = std::move(pager);
  ResponseDataViewForm(ctx, "mediaAccount/list.html", std::move(dv));
}

void MediaAccountController::GetItem(Ctx& ctx) {
  auto service = services::NewMediaAccountServiceByOrm();
  auto account = OwnAccount(service, ParseID(Trim(ctx.QueryValue("ID"))), User.ID);
  // The two kinds of request part here because they treat a missing account differently: for the
  // API it is an error, while the page opens as the form for a new account.
  if (IsApiReq(ctx)) {
    if (account.ID == 0) {
      WriteResponse(ctx, NewFailErrResponse(sErr::ErrNotFoundData));
    } else {
      WriteResponse(ctx, NewSuccessResponse(Json{{"Item", AccountShowMap(account)}}));
    }
    return;
  }
  // A new account takes its platform from the link. A stored account keeps its own, whatever the
  // query says.
  if (account.ID == 0) account.MediaType = ctx.QueryValue("MediaType");
  DataView dv;
  dv.Data["Item"] = AccountShowMap(account);
  dv.Data["MediaReleaseTypeMap"] = MediaReleaseTypeMapJson();
  // The login layer that PostClearVideo asks for, and the one the task form asks for, open this
  // page with ReloadSelf=true.
  dv.Data["ReloadSelf"] = ParseBoolTrue(ctx.QueryValue("ReloadSelf"));
  // The avatar shows through the file-list partial, which takes a list.
  dv.Data["AvatarFiles"] = account.MediaAvatar.empty() ? Json::array() : Json::array({account.MediaAvatar});
  dv.Data["ProxyList"] = ProxyListJson(User.ID);
  dv.PageJs.push_back(kItemScript);
  ResponseDataViewForm(ctx, "mediaAccount/item.html", std::move(dv));
}

void MediaAccountController::GetProxy(Ctx& ctx) {
  auto service = services::NewMediaAccountServiceByOrm();
  auto account = OwnAccount(service, ParseID(Trim(ctx.QueryValue("ID"))), User.ID);
  if (account.ID == 0) {
    ResponseErrView(ctx, sErr::New("无效的媒体账户"));
    return;
  }
  (void)service.ReloadProxy(account);
  // The outcome of the reload is ignored on purpose of the cast above, so the page opens even when
  // the reload fails.
  DataView dv;
  dv.Data["Item"] = AccountShowMap(account);
  dv.Data["ProxyList"] = ProxyListJson(User.ID);
  ResponseDataViewForm(ctx, "mediaAccount/proxy.html", std::move(dv));
}

void MediaAccountController::PostProxy(Ctx& ctx) {
  auto service = services::NewMediaAccountServiceByOrm();
  auto account = OwnAccount(service, ParseID(Trim(ctx.FormValue("ID"))), User.ID);
  if (account.ID == 0) {
    WriteResponse(ctx, NewFailResponse("无效的媒体账户"));
    return;
  }
  WriteStatus(ctx, service.ChangeProxy_ProxyID(account, ParseID(Trim(ctx.FormValue("ProxyID")))));
}

void MediaAccountController::PostAdd(Ctx& ctx) {
  // Starts the login and answers with its ID before the user has logged in; success or failure is
  // learned later through GetLoginSelect. ID and ProxyID are parsed here, and MediaType is passed
  // on as posted.
  auto code = services::NewMediaAccountServiceByOrm().LoginQrNew(
      User.ID, ctx.FormValue("MediaType"), ParseID(Trim(ctx.FormValue("ID"))), ParseID(Trim(ctx.FormValue("ProxyID"))));
  if (!code) {
    WriteResponse(ctx, NewFailErrResponse(code.error()));
    return;
  }
  // The login runs in the browser window the server opened, so the dialog shows a hint
  // page instead of the adapter's own image.
  WriteResponse(ctx, NewSuccessResponse(Json{{"ID", code->ID}, {"Img", kLoginInfoUrl}, {"Type", comm::QrcodeTypeWebsite}}));
}

void MediaAccountController::GetLoginSelect(Ctx& ctx) {
  auto check = comm::LoginWaitSelectsCheckSuccess(ctx.QueryValue("ID"));
  if (check.Err) {
    // ErrLoginWait only says that the login is still going on, so ShowErr is false and the page
    // can ask again quietly. Any other error is final and goes out with ShowErr true, to be shown
    // to the user.
    const bool final = !sErr::Is(*check.Err, comm::ErrLoginWait);
    WriteResponse(ctx, NewFailErrResponse(*check.Err, Json{{"ShowErr", final}}));
    return;
  }
  // `Wait` can be empty although there is no error; the fields then go out with their default
  // values.
  comm::UserFields fields;
  if (check.Wait) fields = check.Wait->UserFields;
  WriteResponse(ctx, NewSuccessResponse(Json{{"NickName", fields.NickName},
                                             {"Avatar", fields.Avatar},
                                             {"UniqueID", fields.UniqueID},
                                             {"FansCount", fields.FansCount}}));
}

void MediaAccountController::GetKSVideoInfo(Ctx& ctx) {
  const auto id = ParseID(Trim(ctx.QueryValue("ID")));
  auto works = services::NewMediaAccountServiceByOrm().ListPage_KSVideoInfo_CtxByID(id, User.ID, ctx.QueryParams());
  if (!works) {
    ResponseErrView(ctx, works.error());
    return;
  }
  Json list = Json::array();
  for (const auto& work : *works) list.push_back(WorkJson(work));
  std::string cursor;
  // The cursor is the PhotoID of the last work listed, from which the next page can go on. A
  // string is taken as it is, because dump() would put quotes round it, while a number such as 123
  // is dumped to "123". An empty list or a null PhotoID leaves the cursor empty.
  if (!list.empty() && !list.back()["PhotoID"].is_null()) {
    const auto& last = list.back()["PhotoID"];
    cursor = last.is_string() ? last.get<std::string>() : last.dump();
  }
  DataView dv;
  // Read the size before the next line moves `list` away; after the move it no longer tells the
  // number of works.
  dv.Data["Count"] = list.size();
  dv.Data["List"] = std::move(list);
  dv.Data["Cursor"] = cursor;
  dv.Data["MediaAccountID"] = id;
  ResponseDataViewForm(ctx, "mediaAccount/ks_video_info.html", std::move(dv));
}

void MediaAccountController::PostDeleteKsVideo(Ctx& ctx) {
  // The account comes from MediaAccountID, while the work to delete is left for the service to
  // find in the request view.
  WriteStatus(ctx, services::NewMediaAccountServiceByOrm().Delete_KSVideoInfoByID_Ctx(
                       ParseID(Trim(ctx.FormValue("MediaAccountID"))), User.ID, ctx.RequestView()));
}

void MediaAccountController::PostClearVideo(Ctx& ctx) {
  auto service = services::NewMediaAccountServiceByOrm();
  auto account = OwnAccount(service, ParseID(Trim(ctx.FormValue("ID"))), User.ID);
  if (account.ID == 0) {
    WriteResponse(ctx, NewFailResponse("无效的账户id"));
    return;
  }
  auto st = service.ClearMediaVideo(account);
  // Only a refusal for want of a login gets this special answer. Other failures, and success, fall
  // through to WriteStatus.
  if (!st && sErr::Is(st.error(), sErr::ErrMediaAccountNotLogin)) {
    // Send the user straight to a new login of this account.
    Json open = {{"Content", "/mediaAccount/item?ReloadSelf=true&ID=" + std::to_string(account.ID)},
                 {"Title", "账户登录"},
                 {"Width", "70%"},
                 {"Height", "80%"},
                 {"Type", ""}};
    WriteResponse(ctx, NewFailResponse("账户未登录", Json{{"_open_url", std::move(open)}}));
    return;
  }
  WriteStatus(ctx, st);
}

void MediaAccountController::PostDelete(Ctx& ctx) {
  // The service finds what to delete in the request view; the user's ID goes along so that it can
  // hold the deletion to this user's accounts.
  WriteStatus(ctx, services::NewMediaAccountServiceByOrm().DeleteByCtx(ctx.RequestView(), User.ID));
}

void MediaAccountController::PostRemark(Ctx& ctx) {
  // A remark that is empty after trimming is passed on and not refused here.
  WriteStatus(ctx, services::NewMediaAccountServiceByOrm().SetRemarkByID(ParseID(Trim(ctx.FormValue("ID"))),
                                                                         Trim(ctx.FormValue("Remark")), User.ID));
}

void MediaAccountController::GetSyncAccount(Ctx& ctx) {
  // The same sync that follows a login, but here the request waits for it and the user sees its
  // error, where the login follow-up only logs it.
  WriteStatus(ctx, services::NewMediaAccountServiceByOrm().SyncMediaAccount(User));
}

void MediaAccountController::GetOpenVideoPage(Ctx& ctx) {
  auto service = services::NewMediaAccountServiceByOrm();
  auto account = OwnAccount(service, ParseID(Trim(ctx.QueryValue("ID"))), User.ID);
  if (account.ID == 0) {
    WriteResponse(ctx, NewFailResponse("无效的媒体账户"));
    return;
  }
  WriteStatus(ctx, service.OpenVideoPage(account));
}

}  // namespace vorelink::appWeb::controller::user
