/*
 * Turns one release item into JSON text and posts it as the single form field "task". The answer's
 * payload is not read; only success or failure is reported.
 */
#include "cloudApi/MediaReleaseTaskCloudAPi.h"

#include "cloudApi/CloudApiComm.h"

namespace vorelink::cloudApi {

std::string MediaReleaseTaskCloudAPi::TaskJson(const std::string& mediaType, const model::MediaReleaseTasksItems& item) {
  // nlohmann::json keeps object members sorted, which is the order the cloud expects.
  nlohmann::json entry = {{"channel", mediaType}, {"content", item.Desc}, {"tag", item.Tags}, {"title", item.Title}};
  nlohmann::json task = {{"list", nlohmann::json::array({entry})}, {"task_id", item.TasksID}};
  // Compact output. Bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw on them.
  return task.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

sErr::Status MediaReleaseTaskCloudAPi::PushItem(const std::string& token, const std::string& mediaType,
                                                const model::MediaReleaseTasksItems& item) const {
  Request req = CloudApiComm::NewRequest();
  // SetBodyByValues escapes the JSON, so an "&" or "=" in a title cannot split the form field.
  req.SetMethod("POST").SetPath("task").SetUserToken(token).SetBodyByValues({{"task", TaskJson(mediaType, item)}});
  auto resp = req.DoReq();
  if (!resp) return sErr::Fail(resp.error());
  return sErr::Ok();
}

}  // namespace vorelink::cloudApi
