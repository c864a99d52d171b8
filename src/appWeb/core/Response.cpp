/*
 * Builds the reply envelopes for success, failure, missing login and paged lists, and sends one as
 * JSON. The outcome is told by Code in the body; no HTTP status is set here.
 */
#include "appWeb/core/Response.h"

#include "appWeb/core/Ctx.h"
#include "appWeb/core/Pager.h"

namespace vorelink::appWeb {

ResponseFormat NewSuccessResponse(Json data, std::string msg) {
  return ResponseFormat{kCodeSuccess, std::move(msg), std::move(data)};
}

ResponseFormat NewFailErrResponse(const sErr::SErr& err, Json data) {
  return ResponseFormat{kCodeFail, err.Empty() ? "操作失败" : err.Error(), std::move(data)};
}

ResponseFormat NewFailResponse(std::string msg, Json data) {
  return ResponseFormat{kCodeFail, std::move(msg), std::move(data)};
}

// The inner pair starts with a string, so the JSON library builds the object {"_url": "/login"},
// not an array.
ResponseFormat NewNotLoginResponse() { return ResponseFormat{kCodeNotLogin, "账户未登录", Json{{"_url", "/login"}}}; }

ResponseFormat NewPagerResponse(const Pager& pager, Json content) {
  return ResponseFormat{kCodeSuccess, "操作成功", Json{{"Page", pager.ToJson()}, {"Content", std::move(content)}}};
}

void WriteResponse(Ctx& ctx, const ResponseFormat& response) { ctx.JSON(response.ToJson()); }

}  // namespace vorelink::appWeb
