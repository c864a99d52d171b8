#pragma once
// The evidence of failed items under "/evidence": a page with the step's message, the
// page address and the screenshot, the screenshot itself and the page's HTML as a
// download. Only the owner of the item's task sees it, and only from the console's own
// pages: evidence requests made by another site are refused even as navigations.
//
// The kept HTML is the platform's page with its scripts, so it is never rendered in the
// console's origin: it goes out as a text download under a sandbox policy.
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class EvidenceController {
 public:
  model::User User;
  void GetView(Ctx& ctx);
  void GetScreenshot(Ctx& ctx);
  void GetHtml(Ctx& ctx);
};

// The accounts that must log in again for their tasks to go on, for the banner of the
// home page and the account list.
class SessionHealthController {
 public:
  model::User User;
  void GetAccounts(Ctx& ctx);
};

}  // namespace vorelink::appWeb::controller::user
