/*
 * Gives the form controllers one way to read a posted value, to turn a label map into an option
 * list and to answer a failure; nothing is kept between calls.
 */
#include "appWeb/controller/user/FormKit.h"

#include "appWeb/core/DataView.h"
#include "appWeb/core/Response.h"
#include "services/MediaReleaseTasksItemsService.h"

namespace vorelink::appWeb::controller::user {

std::string PostValue(const Ctx& ctx, const std::string& key) {
  auto value = ctx.FormValue(key);
  // An empty form field counts as absent, so the second lookup still gets its chance.
  if (!value.empty()) return value;
  return services::TaskFormValue(ctx.RequestView(), key);
}

Json LabelsAsc(const model::LabelMap& map) {
  Json out = Json::array();
  for (const auto& [code, label] : map) out.push_back(Json{{"Code", code}, {"Label", label}});
  return out;
}

Json LabelsDesc(const model::LabelMap& map) {
  Json out = Json::array();
  // Walks the map backwards: codes 0 and 1 come out as 1, 0.
  for (auto it = map.rbegin(); it != map.rend(); ++it) out.push_back(Json{{"Code", it->first}, {"Label", it->second}});
  return out;
}

void Fail(Ctx& ctx, const sErr::SErr& err) {
  if (IsApiReq(ctx)) {
    WriteResponse(ctx, NewFailErrResponse(err));
  } else {
    ResponseErrView(ctx, err);
  }
}

}  // namespace vorelink::appWeb::controller::user
