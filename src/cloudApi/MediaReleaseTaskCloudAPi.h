#pragma once
// Reporting a release item to the cloud. Held by the release-task service; the publishing
// flow does not call it.
#include <string>

#include <nlohmann/json.hpp>

#include "model/MediaReleaseTasksItems.h"
#include "sErr/SErr.h"

namespace vorelink::cloudApi {

class MediaReleaseTaskCloudAPi {
 public:
  // {"list":[{"channel","content","tag","title"}],"task_id":N}, members in alphabetical order.
  static std::string TaskJson(const std::string& mediaType, const model::MediaReleaseTasksItems& item);
  // POST "task" with the form "task" = TaskJson.
  sErr::Status PushItem(const std::string& token, const std::string& mediaType,
                        const model::MediaReleaseTasksItems& item) const;
};

}  // namespace vorelink::cloudApi
