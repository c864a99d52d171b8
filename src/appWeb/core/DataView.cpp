/*
 * Renders page data through the site's templates and writes the result as the answer. Handler
 * pages are prepared, given their URL and current user, and then rendered; form pages first put
 * the shared scripts in front. Error and info pages skip the URL and user. The hook that supplies
 * the user is shared by all requests.
 */
#include "appWeb/core/DataView.h"

#include <atomic>

#include "appWeb/core/Site.h"
#include "global/Version.h"
#include "logs/Logs.h"

namespace vorelink::appWeb {

namespace {

// Atomic because requests on several threads read it. While it is null, pages are rendered without
// Data["CurrUser"].
std::atomic<CurrentUserShowMap> currentUserHook{nullptr};

Json ToJsonList(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

void Render(Ctx& ctx, const std::string& view, const DataView& dataView) {
  auto html = ctx.GetSite().Templates().Render(view, dataView.ToJson());
  if (!html) {
    logs::PrintErr("render", view, "failed:", html.error().Error());
    // The failure is answered as plain text because the error page is itself rendered here, and a
    // broken template could otherwise lead back to this point.
    ctx.Text("500 Internal Server Error\n" + html.error().Error(), 500);
    return;
  }
  ctx.HTML(std::move(*html));
}

}  // namespace

void SetCurrentUserShowMap(CurrentUserShowMap hook) { currentUserHook.store(hook); }

std::string PageTitle() { return "Vorelink" + global::CurrentVersion().Title; }

Json DataView::ToJson() const {
  // These keys are the names a template sees. A view without a pager gets null under "Pager", so
  // the key is still there.
  return Json{{"Data", Data},
              {"Logo", Logo},
              {"FooterLogo", FooterLogo},
              {"Pager", Pager ? Pager->ToJson() : Json(nullptr)},
              {"Title", Title},
              {"PageCss", ToJsonList(PageCss)},
              {"PageJs", ToJsonList(PageJs)},
              {"PageUrl", PageUrl},
              {"ShorFooter", ShorFooter}};
}

void PrepareDataView(DataView& dataView) {
  // Named entries such as "CurrUser" can be added to a JSON object but not to an array, so data of
  // another kind is replaced by an empty object.
  if (!dataView.Data.is_object()) dataView.Data = Json::object();
  dataView.Title = PageTitle();
  // Package files go after the page's own. A second call on the same view would append them again.
  for (const auto& pkg : dataView.ResourcePkg) {
    if (!pkg) continue;
    for (auto& css : pkg->GetCss()) dataView.PageCss.push_back(std::move(css));
    for (auto& js : pkg->GetJs()) dataView.PageJs.push_back(std::move(js));
  }
  auto expand = [](std::vector<std::string>& list, const std::string& folder) {
    for (auto& entry : list) {
      // This runs after the packages were added, so their short names are completed too. "a.js"
      // becomes "/static/views/js/a.js", while "/static/lib/layer.js" and full web addresses stay.
      if (!entry.starts_with("/static") && !entry.starts_with("http")) entry = folder + entry;
    }
  };
  expand(dataView.PageCss, "/static/views/css/");
  expand(dataView.PageJs, "/static/views/js/");
}

void ResponseDataView(Ctx& ctx, const std::string& view, DataView dataView) {
  PrepareDataView(dataView);
  // The URL is built from the current query, so parameters replaced by a handler appear with their
  // new values.
  dataView.PageUrl = ctx.URL();
  // The hook is loaded once, so the pointer tested is also the one called.
  if (auto hook = currentUserHook.load()) {
    if (auto user = hook(ctx)) dataView.Data["CurrUser"] = std::move(*user);
  }
  Render(ctx, view, dataView);
}

void ResponseDataViewForm(Ctx& ctx, const std::string& view, DataView dataView) {
  std::vector<std::string> js(std::begin(kFormScripts), std::end(kFormScripts));
  // The scripts are joined before PrepareDataView runs, since the shared ones include short names
  // that it has to complete.
  js.insert(js.end(), dataView.PageJs.begin(), dataView.PageJs.end());
  dataView.PageJs = std::move(js);
  ResponseDataView(ctx, view, std::move(dataView));
}

void ResponseErrView(Ctx& ctx, const sErr::SErr& err) {
  DataView dataView;
  dataView.Data["Msg"] = err.Empty() ? "好像出错了呢" : err.Error();
  PrepareDataView(dataView);
  Render(ctx, "err/err.html", dataView);
}

// As on the error page, PageUrl stays empty and CurrUser is not set, so the template cannot count
// on them.
void ResponseInfoView(Ctx& ctx, const std::string& msg) {
  DataView dataView;
  dataView.Data["Msg"] = msg;
  PrepareDataView(dataView);
  Render(ctx, "info/info.html", dataView);
}

}  // namespace vorelink::appWeb
