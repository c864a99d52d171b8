#pragma once
// A DouYin login through the simulator's QR scan, the way the console starts one: for the
// suites that need an account with a stored session of their own. Header only: those
// suites link the services and the simulator anyway.
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "media_release/media_release_comm/LoginWait.h"
#include "services/MediaAccountService.h"
#include "simulators/douyin/DouYinSimulator.h"

namespace vorelink::testing {

// Logs `userID` in: a new account (`id` 0, the user's only DouYin account afterwards) or
// again for account `id`. Returns the account once the login has ended and its session
// is stored, else why not.
inline sErr::Result<model::MediaAccount> LogInThroughDouYinSim(std::uint64_t userID,
                                                              simulators::douyin::DouYinSimulator& sim,
                                                              std::uint64_t id = 0) {
  namespace mrc = media_release_comm;
  auto qr = services::NewMediaAccountServiceByOrm().LoginQrNew(userID, "DouYin", id, 0);
  if (!qr) return sErr::Fail(qr.error());
  sim.SimulateScan();
  std::optional<sErr::SErr> pending;
  for (int i = 0; i < 300; ++i) {
    auto check = mrc::LoginWaitSelectsCheckSuccess(qr->ID);
    pending = check.Err;
    if (!pending || !sErr::Is(*pending, mrc::ErrLoginWait)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  services::WaitMediaAccountTasks();
  if (pending) return sErr::Fail(*pending);
  auto svc = services::NewMediaAccountServiceByOrm();
  if (id != 0) return svc.GetByID(id);
  auto accounts = svc.GetByUserID(userID);
  if (!accounts) return sErr::Fail(accounts.error());
  if (accounts->size() != 1) return sErr::Fail("expected one account after the login");
  return accounts->front();
}

}  // namespace vorelink::testing
