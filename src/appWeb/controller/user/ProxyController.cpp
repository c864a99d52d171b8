/*
 * Shows and changes a user's proxies and switches their forwarders on and off. Listing, saving and
 * deleting pass `User.ID` to the service, while GetItem and PostStartStop load by ID and compare
 * the owner themselves. `User` therefore has to be set before a handler runs. Whether a proxy is
 * running is read from the online list, not from its stored record.
 */
#include "appWeb/controller/user/ProxyController.h"

#include <charconv>

#include "appWeb/controller/user/FormKit.h"
#include "appWeb/core/DataView.h"
#include "appWeb/core/Pager.h"
#include "appWeb/core/Response.h"
#include "global/Ports.h"
#include "model/Labels.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "services/ProxyService.h"
#include "global/Strings.h"

namespace vorelink::appWeb::controller::user {
namespace {

using global::ParseID;

}  // namespace

void ProxyController::GetList(Ctx& ctx) {
  auto pager = NewPager(ctx);
  auto page = services::NewProxyServiceByOrm().ListPage(ctx.QueryParams(), User.ID, pager.Offset, pager.Size);
  if (!page) {
    Fail(ctx, page.error());
    return;
  }
  // The total is known once the service has answered, and the pager needs it before either form of
  // the answer is built.
  pager.SetTotal(page->Total);
  Json list = Json::array();
  for (const auto& p : page->List) list.push_back(services::ProxyShowMap(p));
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewPagerResponse(pager, Json{{"List", list}}));
    return;
  }
  DataView dv;
  dv.Data["List"] = std::move(list);
  dv.Pager = std::move(pager);
  ResponseDataViewForm(ctx, "proxy/list.html", std::move(dv));
}

void ProxyController::GetItem(Ctx& ctx) {
  auto found = services::NewProxyServiceByOrm().GetItem(ParseID(ctx.QueryValue("ID")));
  if (!found) {
    Fail(ctx, found.error());
    return;
  }
  // Another user's proxy becomes the empty record, so it takes the same path as an unknown ID.
  model::Proxy record = found->UserID == User.ID ? *found : model::Proxy{};
  if (record.ID == 0) {
    // The page for an unknown ID shows starting values for a new proxy. They are not saved here,
    // and ID stays 0, so a data request still gets the not-found answer below.
    record = model::Proxy{};
    record.PType = 1;
    record.LocalPort = global::GetRandomPort();
    record.AutoEnable = 1;
  }
  if (IsApiReq(ctx)) {
    if (record.ID == 0) {
      WriteResponse(ctx, NewFailErrResponse(sErr::ErrNotFoundData));
    } else {
      WriteResponse(ctx, NewSuccessResponse(Json{{"Item", services::ProxyShowMap(record)}}));
    }
    return;
  }
  DataView dv;
  dv.Data["Item"] = services::ProxyShowMap(record);
  dv.Data["IsMap"] = LabelsDesc(model::IsMap);
  dv.Data["ProxyPTypeMap"] = LabelsDesc(model::ProxyPTypeMap);
  ResponseDataViewForm(ctx, "proxy/item.html", std::move(dv));
}

void ProxyController::PostEdit(Ctx& ctx) {
  model::Proxy saved;
  // `saved` is filled by the service, so the answer shows the record as the service left it, not
  // the posted text.
  if (auto st = services::NewProxyServiceByOrm().SaveByCtx(ctx.RequestView(), User.ID, saved); !st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse(services::ProxyShowMap(saved)));
}

void ProxyController::PostDelete(Ctx& ctx) {
  if (auto st = services::NewProxyServiceByOrm().DeleteByCtx(ctx.FormValue("ID"), User.ID); !st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

void ProxyController::PostStartStop(Ctx& ctx) {
  auto service = services::NewProxyServiceByOrm();
  auto id = ParseID(ctx.FormValue("ID"));
  model::Proxy record;
  if (id != 0) {
    // A failed lookup leaves `record` empty, so it gets the same answer as an unknown ID.
    if (auto found = service.GetItem(id); found) record = *found;
  }
  if (record.ID == 0 || record.UserID != User.ID) {
    WriteResponse(ctx, NewFailResponse("无效的代理数据"));
    return;
  }
  // One action serves as a switch: a proxy in the online list is stopped, another one is started.
  // Two successful posts in a row thus bring it back to where it was. Stopping needs just the ID,
  // starting needs the whole record.
  auto st = proxy_forward::ProxyOnlineList().HasProxyServer(record.ID) ? service.StopProxy(record.ID)
                                                                         : service.StartProxy(record);
  if (!st) {
    WriteResponse(ctx, NewFailErrResponse(st.error()));
    return;
  }
  WriteResponse(ctx, NewSuccessResponse());
}

}  // namespace vorelink::appWeb::controller::user
