#pragma once
// The JSON envelope {"Code", "Msg", "Data"} of every data endpoint.
#include <string>

#include <nlohmann/json.hpp>

#include "sErr/SErr.h"

namespace vorelink::appWeb {

using Json = nlohmann::ordered_json;
class Ctx;
struct Pager;

inline constexpr int kCodeSuccess = 0;
inline constexpr int kCodeFail = 1;
inline constexpr int kCodeNotLogin = -1;

struct ResponseFormat {
  int Code = kCodeSuccess;
  std::string Msg;
  Json Data;  // null when there is no payload

  Json ToJson() const { return Json{{"Code", Code}, {"Msg", Msg}, {"Data", Data}}; }
};

ResponseFormat NewSuccessResponse(Json data = nullptr, std::string msg = "操作成功");
// Code 1 with the error's text, or "操作失败" when the text is empty.
ResponseFormat NewFailErrResponse(const sErr::SErr& err, Json data = nullptr);
ResponseFormat NewFailResponse(std::string msg, Json data = nullptr);
// Code -1, "账户未登录", {"_url": "/login"}.
ResponseFormat NewNotLoginResponse();
// Data = {"Page": pager, "Content": content}.
ResponseFormat NewPagerResponse(const Pager& pager, Json content);

void WriteResponse(Ctx& ctx, const ResponseFormat& response);

}  // namespace vorelink::appWeb
