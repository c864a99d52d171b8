#pragma once
// Upstream proxies: saving and deleting records, starting and stopping their local
// forwarders (proxy_forward), the start-up auto start and the proxy check.
//
// A ProxyService is made fresh per request or job. The shared state is the forwarder
// registry (proxy_forward::ProxyOnlineList) and the "err" column, which the forwarders'
// serving tasks write from their own threads through the process-wide database handle.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "global/Context.h"
#include "global/Validator.h"
#include "model/Proxy.h"
#include "orm/Db.h"
#include "repositories/ProxyRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

// Stands for a stored password in every answer and page; posting it back unchanged keeps
// the stored password.
inline constexpr std::string_view kProxyPasswordMask = "********";

// The edit form as the console posts it.
struct ProxyValidator {
  std::uint64_t ID = 0;
  std::uint64_t UserID = 0;
  std::string Addr;
  int Port = 0;
  std::uint8_t PType = 0;
  int LocalPort = 0;
  std::string Username;
  std::string Password;
  std::string Err;
  std::string Remark;
  std::string ExpiredAt;  // "" or local "YYYY-MM-DD hh:mm:ss"
  std::uint8_t AutoEnable = 0;

  static const std::vector<global::FieldSpec>& ValidationFields();
  sErr::Status Validate() const { return global::ValidateV9Struct(*this); }
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ProxyValidator, ID, UserID, Addr, Port, PType, LocalPort, Username,
                                                Password, Err, Remark, ExpiredAt, AutoEnable)

struct ProxyListPage {
  std::vector<model::Proxy> List;
  std::int64_t Total = 0;
};

class ProxyService {
 public:
  explicit ProxyService(orm::Handle db);

  // One page of the user's proxies, newest first. `query` is the request's query: the
  // search fields ID, Addr, AddrLike, Port, PType, LocalPort, Username, AutoEnable,
  // Remark, RemarkLike; the owner always comes from `userID`.
  sErr::Result<ProxyListPage> ListPage(const std::map<std::string, std::vector<std::string>>& query,
                                       std::uint64_t userID, std::int64_t offset, int limit);
  // The records of the running forwarders.
  sErr::Result<std::vector<model::Proxy>> ListStatusYes();
  // The zero record when absent.
  sErr::Result<model::Proxy> GetItem(std::uint64_t id, const repositories::Columns& columns = {});
  sErr::Result<model::Proxy> GetByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port,
                                                   const repositories::Columns& columns = {});
  sErr::Status CheckUserID_Addr_PortValid(const model::Proxy& record);

  // Builds the record from the form, checking in order: the form rules, ownership of an
  // existing ID, AutoEnable, PType, ExpiredAt, a free local port (new records), the
  // user/address/port triple. `out` holds what was built so far when it fails.
  sErr::Status GetProxyByValidate(const ProxyValidator& validator, model::Proxy& out);
  sErr::Status SaveByValidator(const ProxyValidator& validator, model::Proxy& out);
  // Reads the posted form (the owner forced to `userID`), saves, then stops, restarts or
  // re-times the forwarder.
  sErr::Status SaveByCtx(const global::RequestView& request, std::uint64_t userID, model::Proxy& out);

  // `postedID` is the posted "ID"; only a proxy of `userID` is deleted.
  sErr::Status DeleteByCtx(std::string_view postedID, std::uint64_t userID);
  // Deletes the records, stops their forwarders and unbinds them from accounts and tasks.
  sErr::Status DeleteByID(const std::vector<std::uint64_t>& ids);

  // Returns once the serving task is started; later failures go to the record's Err.
  sErr::Status StartProxy(const model::Proxy& record);
  sErr::Status StopProxy(std::uint64_t id);
  sErr::Status RestartProxy(const model::Proxy& record);
  // Starts the auto-enabled, unexpired proxies of the current user (start-up task).
  void AutoStart();
  // The same for a given user.
  void AutoStart(std::uint64_t userID);

  repositories::ProxyRepoGorm& Repo() { return repo_; }

 private:
  repositories::ProxyRepoGorm repo_;
};

ProxyService NewProxyServiceByOrm(const orm::Handle& handle);
ProxyService NewProxyServiceByOrm();

// Makes the process-wide forwarder registry on `ctx` (start-up, right after the global
// context) and lets Proxy records answer IsOnline/ShowMap from it.
void InitProxyOnlineList(global::Context ctx);
// Idempotent; done by every ProxyService too.
void InstallProxyOperations();

// "http://addr:port" (kind 1) or "socks5://addr:port"; "" when the address is unusable.
std::string GetProxyUrl_Str(const model::Proxy& record);
// The console's view of a record; the password replaced by kProxyPasswordMask.
nlohmann::ordered_json ProxyShowMap(const model::Proxy& record);
// A request to the proxy-test page through the local forwarder.
sErr::Status CheckProxyUrl(const model::Proxy& record);
// "代理未启动或已过期" unless CanUse(), else CheckProxyUrl.
sErr::Status CanUse_CheckProxyUrl(const model::Proxy& record);
sErr::Status CheckProxy_TargetURL(const std::string& proxyURL, const std::string& targetURL);

}  // namespace vorelink::services
