#pragma once
// The items of a release task under "/mediaReleaseTasksItems": the queue page of one task
// (with completion-date filters), the item page, saving and deleting an item. An item
// belongs to `User` when its task does; any other item is treated as missing.
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class MediaReleaseTasksItemsController {
 public:
  model::User User;
  void GetList(Ctx& ctx);
  void GetItem(Ctx& ctx);
  void PostEdit(Ctx& ctx);
  void PostDelete(Ctx& ctx);
};

// Turns the date filters "EndAtEgt" and "EndAtElt" given as "YYYY-MM-DD" into the Unix
// seconds of that day's local midnight in the request's query; other values stay.
void NormaliseEndAtDateFilters(Ctx& ctx);

}  // namespace vorelink::appWeb::controller::user
