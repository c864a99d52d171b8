#include "appWeb/controller/user/EvidenceController.h"
#include "appWeb/routes/Groups.h"

namespace vorelink::appWeb::routes {

using controller::user::EvidenceController;
using controller::user::SessionHealthController;

// Evidence of failed items, and the accounts whose login the session watch found expired.
void RegisterEvidenceRoutes(Router& router, const std::vector<Middleware>& login) {
  Group(router, "/evidence", login)
      .Get("/view", Bind(&EvidenceController::GetView))
      .Get("/screenshot", Bind(&EvidenceController::GetScreenshot))
      .Get("/html", Bind(&EvidenceController::GetHtml));
  Group(router, "/sessionHealth", login).Get("/accounts", Bind(&SessionHealthController::GetAccounts));
}

}  // namespace vorelink::appWeb::routes
