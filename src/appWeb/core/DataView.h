#pragma once
// Page data handed to every template, and the page renderers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appWeb/core/Ctx.h"
#include "appWeb/core/Pager.h"
#include "sErr/SErr.h"

namespace vorelink::appWeb {

// A bundle of style sheets and scripts a page pulls in together.
class ResourcePkg {
 public:
  virtual ~ResourcePkg() = default;
  virtual std::vector<std::string> GetCss() const = 0;
  virtual std::vector<std::string> GetJs() const = 0;
};

struct DataView {
  Json Data = Json::object();
  std::string Logo;
  std::string FooterLogo;
  std::optional<appWeb::Pager> Pager;
  std::string Title;
  std::vector<std::string> PageCss;
  std::vector<std::string> PageJs;
  std::string PageUrl;
  bool ShorFooter = false;
  std::vector<std::shared_ptr<const appWeb::ResourcePkg>> ResourcePkg;

  Json ToJson() const;
};

// "Vorelink" followed by the running version's title.
std::string PageTitle();

// Steps 1-3 of rendering: Data map, Title, resource packages, and the short script/style
// names turned into "/static/views/js/<name>" and "/static/views/css/<name>".
void PrepareDataView(DataView& dataView);

// The page of the request's handler: prepares the view, adds PageUrl and, when a user is
// logged in, Data["CurrUser"], renders `view` and answers. A template that cannot be found
// or rendered answers status 500 with the reason.
void ResponseDataView(Ctx& ctx, const std::string& view, DataView dataView);
// The same with the five form scripts in front of the page's own.
void ResponseDataViewForm(Ctx& ctx, const std::string& view, DataView dataView);
// "err/err.html" with Data.Msg = the error's text ("好像出错了呢" when empty), no user.
void ResponseErrView(Ctx& ctx, const sErr::SErr& err);
// "info/info.html" with Data.Msg.
void ResponseInfoView(Ctx& ctx, const std::string& msg);

// The hook that yields the current user's show map for Data["CurrUser"]; set by the user
// middleware so that this layer does not depend on the user records.
using CurrentUserShowMap = std::optional<Json> (*)(Ctx& ctx);
void SetCurrentUserShowMap(CurrentUserShowMap hook);

inline constexpr const char* kFormScripts[] = {
    "formComponents/jquery.form.min.js", "/static/lib/layer.js", "formComponents/form.callback.js",
    "formComponents/form.alert.js", "formComponents/form.common.js"};

}  // namespace vorelink::appWeb
