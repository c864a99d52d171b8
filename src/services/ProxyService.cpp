/*
 * Keeps the stored proxy records and the forwarders running for them in step. A posted form is
 * checked into a record and saved, after which the forwarder with the same ID is stopped,
 * restarted or re-timed; a deletion changes the database first and the registry afterwards.
 * StartProxy hands the serving to a task that registers its server, serves until it ends and then
 * takes itself out, reporting trouble through the err column because its caller may have returned.
 * The registry is shared by all service objects, so it must exist before forwarders are started,
 * stopped or listed.
 */
#include "services/ProxyService.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "config/Config.h"
#include "global/Ports.h"
#include "global/TimeFormat.h"
#include "global/TimeOfDay.h"
#include "logs/Logs.h"
#include "model/Labels.h"
#include "os/HttpClient.h"
#include "proxy_forward/ProxiesOnlineList.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "services/UserService.h"
#include "global/Strings.h"

namespace vorelink::services {
namespace {

using proxy_forward::ForwardOptions;
using proxy_forward::ForwardServer;
using proxy_forward::ProxyOnlineList;
using repositories::ProxySearchWhere;

// A layout, not a date: this fixed reference moment shows where year, month, day and time stand in
// the text to be parsed.
constexpr const char* kDateTimeLayout = "2006-01-02 15:04:05";

// How a proxy is named in log lines: never with its credentials.
std::string LogName(const model::Proxy& p) { return fmt::format("ID:{} {}:{}", p.ID, p.Addr, p.Port); }

// Writes only the "err" column, through the process-wide handle: serving tasks run on
// their own threads, outside any request's transaction.
void UpdateErr(std::uint64_t id, const std::string& text) {
  // A returned error and a thrown Fault both end in the log, so failing to record a message does
  // not break the serving task that reports it.
  try {
    repositories::ProxyRepoGorm repo(orm::GetDb());
    ProxySearchWhere where;
    where.ID = std::to_string(id);
    if (auto r = repo.UpdateByWhere(where, repositories::UpdateValues{{"err", orm::Value(text)}}); !r)
      logs::Error(fmt::format("代理{}错误信息保存失败: {}", id, r.error().Error()));
  } catch (const sErr::Fault& fault) {
    logs::Error(fault.what());
  }
}

ForwardOptions OptionsOf(const model::Proxy& p) {
  ForwardOptions o;
  o.upstreamHost = p.Addr;
  o.upstreamPort = p.Port;
  // A type that IsPTypeSocket() does not claim is forwarded as HTTP.
  o.kind = p.IsPTypeSocket() ? proxy_forward::UpstreamKind::Socks5 : proxy_forward::UpstreamKind::Http;
  o.username = p.Username;
  o.password = p.Password;
  o.localPort = p.LocalPort;
  return o;
}

using global::ParseID;

// An address usable in "scheme://addr:port": a host name or an IP literal.
bool IsUsableAddr(std::string_view addr) {
  // These characters would end the host part of a URL or be read as user info, path or query. A
  // colon is let through for IPv6 literals, which GetProxyUrl_Str puts in brackets.
  return !addr.empty() && addr.find_first_of(" \t\r\n/@?#[]") == std::string_view::npos;
}

}  // namespace

const std::vector<global::FieldSpec>& ProxyValidator::ValidationFields() {
  static const std::vector<global::FieldSpec> fields = {
      {"ID", "ID", ""},
      {"UserID", "用户id", "required"},
      {"Addr", "代理地址", "required,max=241"},
      {"Port", "代理端口", "required"},
      {"PType", "代理类型", ""},
      {"LocalPort", "本地端口", ""},
      {"Username", "账号", "max=241"},
      {"Password", "密码", "max=241"},
      {"Err", "错误信息", ""},
      {"Remark", "备注", ""},
      {"ExpiredAt", "过期时间", ""},
      {"AutoEnable", "自启动", ""},
  };
  return fields;
}

void InstallProxyOperations() {
  static std::once_flag once;
  // The callbacks look the registry up when they are called, not here, so they can be installed
  // before it exists.
  std::call_once(once, [] {
    model::SetProxyOperations(model::ProxyOperations{
        .isOnline = [](const model::Proxy& p) { return ProxyOnlineList().HasProxyServer(p.ID); },
        .showMap = [](const model::Proxy& p) { return ProxyShowMap(p); },
    });
  });
}

void InitProxyOnlineList(global::Context ctx) {
  proxy_forward::NewProxiesList(std::move(ctx));
  InstallProxyOperations();
}

std::string GetProxyUrl_Str(const model::Proxy& p) {
  if (!IsUsableAddr(p.Addr) || p.Port < 1 || p.Port > 65535) return "";
  auto host = p.Addr.find(':') != std::string::npos ? "[" + p.Addr + "]" : p.Addr;
  return fmt::format("{}://{}:{}", p.IsPTypeHttp() ? "http" : "socks5", host, p.Port);
}

nlohmann::ordered_json ProxyShowMap(const model::Proxy& p) {
  nlohmann::ordered_json m;
  m["ID"] = p.ID;
  m["UserID"] = p.UserID;
  m["PType"] = p.PType;
  m["PTypeDesc"] = model::Label(model::ProxyPTypeMap, p.PType);
  m["Addr"] = p.Addr;
  m["Port"] = p.Port;
  m["LocalPort"] = p.LocalPort;
  m["Username"] = p.Username;
  // An empty password stays empty, so the console can tell "none set" from "set but hidden".
  m["Password"] = p.Password.empty() ? std::string() : std::string(kProxyPasswordMask);
  m["Err"] = p.Err;
  m["AutoEnable"] = p.AutoEnable;
  m["Remark"] = p.Remark;
  m["ExpiredAt"] = p.ExpiredAt;
  m["ProxyUrl"] = GetProxyUrl_Str(p);
  m["ProxyUrl_Local"] = p.GetProxyUrl_Local();
  m["AutoEnableDesc"] = model::Label(model::IsMap, p.AutoEnable);
  // Asked once and used for both IsOnline and CanUse, so the two cannot disagree within one answer
  // when a forwarder ends meanwhile.
  const bool online = ProxyOnlineList().HasProxyServer(p.ID);
  m["IsOnline"] = online;
  m["IsExpired"] = p.IsExpired();
  m["CanUse"] = p.ID != 0 && !p.IsExpired() && online;
  m["CreatedAt"] = global::FormatDateTime(p.CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(p.UpdatedAt);
  // The key is absent when ExpiredAt is 0, which is what a form without an expiry date stores.
  if (p.ExpiredAt > 0) m["ExpiredTime"] = global::FormatDateTime(p.ExpiredAt);
  return m;
}

sErr::Status CheckProxy_TargetURL(const std::string& proxyURL, const std::string& targetURL) {
  os::HttpRequest request;
  request.url = targetURL;
  request.proxy = proxyURL;
  // A console request waits on this check; a silent upstream must not hold it forever.
  request.connectTimeout = std::chrono::seconds(60);
  request.totalTimeout = std::chrono::seconds(60);
  request.ctx = global::GetGlobalCtx();
  auto answer = os::Send(request);
  if (!answer) return sErr::Fail(fmt::format("代理发起请求出错：{}", answer.error().summary));
  logs::PrintlnInfo(answer->body);
  // Reaching the target is not enough: an answer such as 204 or 502 fails as well, with its number
  // in the message.
  if (answer->status != 200) return sErr::Fail(fmt::format("代理响应状态码异常：{}", answer->status));
  return sErr::Ok();
}

sErr::Status CheckProxyUrl(const model::Proxy& p) {
  return CheckProxy_TargetURL(p.GetProxyUrl_Local(), config::Endpoint("proxyTest") + "/testproxy");
}

sErr::Status CanUse_CheckProxyUrl(const model::Proxy& p) {
  if (!p.CanUse()) return sErr::Fail("代理未启动或已过期");
  return CheckProxyUrl(p);
}

ProxyService::ProxyService(orm::Handle db) : repo_(std::move(db)) { InstallProxyOperations(); }

ProxyService NewProxyServiceByOrm(const orm::Handle& handle) {
  ProxyService s(orm::GetDb());
  s.Repo().SetOrm(handle);
  return s;
}

ProxyService NewProxyServiceByOrm() { return ProxyService(orm::GetDb()); }

sErr::Result<ProxyListPage> ProxyService::ListPage(const std::map<std::string, std::vector<std::string>>& query,
                                                   std::uint64_t userID, std::int64_t offset, int limit) {
  // Takes the first value of a repeated key. A missing key gives an empty string, which leaves
  // that condition out of the search.
  auto first = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() || it->second.empty() ? std::string() : it->second.front();
  };
  ProxySearchWhere where;
  where.ID = first("ID");
  where.Addr = first("Addr");
  where.AddrLike = first("AddrLike");
  where.Port = first("Port");
  where.PType = first("PType");
  where.LocalPort = first("LocalPort");
  where.Username = first("Username");
  where.AutoEnable = first("AutoEnable");
  where.Remark = first("Remark");
  where.RemarkLike = first("RemarkLike");
  where.UserID = std::to_string(userID);

  ProxyListPage page;
  // Counted before offset and limit are set, so Total covers all matches and not just this page.
  auto total = repo_.GetTotalCount(where);
  if (!total) return sErr::Fail(total.error());
  page.Total = *total;
  // With no matches the second query is saved. Otherwise the offset is clamped before it is
  // narrowed to int: -5 becomes 0, and a value above INT32_MAX becomes INT32_MAX.
  if (page.Total == 0) return page;
  where.SelectParams.Offset = static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT32_MAX));
  where.SelectParams.Limit = limit;
  where.SelectParams.OrderBy.push_back({.Column = "id", .Desc = true});
  auto list = repo_.GetList(where);
  if (!list) return sErr::Fail(list.error());
  page.List = std::move(*list);
  return page;
}

sErr::Result<std::vector<model::Proxy>> ProxyService::ListStatusYes() {
  auto ids = ProxyOnlineList().IDs();
  // Returns before the query, so the answer does not depend on how an empty IDIn would be read.
  if (ids.empty()) return std::vector<model::Proxy>{};
  ProxySearchWhere where;
  where.IDIn = ids;
  return repo_.GetList(where);
}

sErr::Result<model::Proxy> ProxyService::GetItem(std::uint64_t id, const repositories::Columns& columns) {
  if (id == 0) return model::Proxy{};
  return repo_.GetByID(id, columns);
}

sErr::Result<model::Proxy> ProxyService::GetByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port,
                                                               const repositories::Columns& columns) {
  return repo_.GetByUserID_Addr_Port(userID, addr, port, columns);
}

sErr::Status ProxyService::CheckUserID_Addr_PortValid(const model::Proxy& record) {
  auto found = repo_.GetByUserID_Addr_Port(record.UserID, record.Addr, record.Port, {"id"});
  if (!found) return sErr::Fail(found.error());
  // The record may find itself: editing 7 and finding 7 passes, finding 9 fails. A new record has
  // ID 0, so whatever is found counts as a duplicate.
  if (found->ID != 0 && found->ID != record.ID)
    return sErr::Fail(fmt::format("用户id.代理地址.代理端口.已存在:{}.{}.{}.", record.UserID, record.Addr, record.Port));
  return sErr::Ok();
}

sErr::Status ProxyService::GetProxyByValidate(const ProxyValidator& v, model::Proxy& out) {
  if (auto st = v.Validate(); !st) return st;
  // Stays a zero record for a new proxy; for an edit it supplies the values the form cannot carry,
  // the masked password and the creation time.
  model::Proxy existing;
  if (v.ID != 0) {
    auto found = repo_.GetByID(v.ID);
    // A failed lookup, a missing record and another user's record all get the same answer.
    if (!found || found->ID == 0 || found->UserID != v.UserID) return sErr::Fail("无效的ID");
    existing = std::move(*found);
  }
  if (!model::HasLabel(model::IsMap, v.AutoEnable)) return sErr::Fail("无效的自启动状态");
  if (!model::HasLabel(model::ProxyPTypeMap, v.PType)) return sErr::Fail("无效的代理类型");
  std::int64_t expiredAt = 0;
  if (!v.ExpiredAt.empty()) {
    auto parsed = global::Str2Time(kDateTimeLayout, v.ExpiredAt);
    if (!parsed) return sErr::Fail(fmt::format("无效的过期时间: {}", parsed.error().Error()));
    expiredAt = *parsed;
  }
  out.ID = v.ID;
  out.UserID = v.UserID;
  out.Addr = v.Addr;
  out.Port = v.Port;
  out.PType = v.PType;
  out.LocalPort = v.LocalPort;
  out.Username = v.Username;
  // The pages only ever see the mask; sending it back means "leave the password alone".
  out.Password = v.ID != 0 && v.Password == kProxyPasswordMask ? existing.Password : v.Password;
  out.Err = v.Err;
  out.AutoEnable = v.AutoEnable;
  out.Remark = v.Remark;
  out.ExpiredAt = expiredAt;
  // Saving every column must not wipe the creation time of an existing record.
  out.CreatedAt = existing.CreatedAt;
  // An edit keeps its port even while its own forwarder holds it, so only the range is
  // checked then; a new record's port must also be free.
  if (v.LocalPort < 1 || v.LocalPort > 65535 || (v.ID == 0 && !global::IsPortOpen(v.LocalPort)))
    return sErr::Fail("本地端口无效或已被占用");
  // Comes last because it compares the owner, address and port already copied into out.
  return CheckUserID_Addr_PortValid(out);
}

sErr::Status ProxyService::SaveByValidator(const ProxyValidator& validator, model::Proxy& out) {
  // A failed check returns before Save, so nothing is written, though out may be partly filled.
  if (auto st = GetProxyByValidate(validator, out); !st) return st;
  return repo_.Save(out);
}

sErr::Status ProxyService::SaveByCtx(const global::RequestView& request, std::uint64_t userID, model::Proxy& out) {
  ProxyValidator validator;
  global::ScanValidatorByRequestPost(request, validator);
  // Has to follow the scan, which could otherwise overwrite the owner with a posted UserID.
  validator.UserID = userID;
  if (auto st = SaveByValidator(validator, out); !st) return st;
  // The record is already saved here, so the outcome of the forwarder step does not change the
  // result. Expiry wins over auto start. In the last case a running forwarder keeps the address,
  // port and login it was started with and just gets the new expiry; other edits take effect at
  // its next start.
  if (out.IsExpired()) {
    (void)StopProxy(out.ID);
  } else if (out.IsAutoEnable()) {
    (void)RestartProxy(out);  // failures show in the record's Err
  } else {
    ProxyOnlineList().SetProxyServer_ExpiredAt(out.ID, out.ExpiredAt);
  }
  return sErr::Ok();
}

sErr::Status ProxyService::DeleteByCtx(std::string_view postedID, std::uint64_t userID) {
  auto id = ParseID(postedID);
  // Without an ID nothing is meant; an empty condition would select every proxy.
  if (id == 0) return sErr::Ok();
  ProxySearchWhere where;
  where.ID = std::to_string(id);
  where.UserID = std::to_string(userID);
  // Both ID and owner must match, so another user's ID yields an empty list, and DeleteByID then
  // returns Ok without deleting.
  auto ids = repo_.GetIDByWhere(where);
  if (!ids) return sErr::Fail(ids.error());
  return DeleteByID(*ids);
}

sErr::Status ProxyService::DeleteByID(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return sErr::Ok();
  repositories::MediaAccountRepoGorm accounts(repo_.GetOrm());
  repositories::MediaReleaseTasksRepoGorm tasks(repo_.GetOrm());
  // The records and their bindings go together: an account must never point at a
  // proxy that no longer exists.
  auto st = repo_.Transaction(
      [&]() -> sErr::Status {
        // The first failing step returns its error out of the transaction. A proxy_id of 0 marks
        // an account or task as having no proxy.
        if (auto r = repo_.DeleteByID(ids); !r) return sErr::Fail(r.error());
        repositories::MediaAccountSearchWhere accountWhere;
        accountWhere.ProxyIDIn = ids;
        if (auto r = accounts.UpdateByWhere(accountWhere, repositories::UpdateValues{{"proxy_id", orm::Value(std::int64_t{0})}}); !r)
          return sErr::Fail(r.error());
        repositories::MediaReleaseTasksSearchWhere taskWhere;
        taskWhere.ProxyIDIn = ids;
        if (auto r = tasks.UpdateByWhere(taskWhere, repositories::UpdateValues{{"proxy_id", orm::Value(std::int64_t{0})}}); !r)
          return sErr::Fail(r.error());
        return sErr::Ok();
      },
      {&accounts, &tasks});
  if (!st) return st;
  // Done after the transaction has succeeded, so a failed deletion leaves the forwarders running.
  // StopProxy reports an error for a proxy that is not online, which is no problem here and is
  // dropped.
  for (auto id : ids) (void)StopProxy(id);
  return sErr::Ok();
}

sErr::Status ProxyService::StartProxy(const model::Proxy& record) {
  auto& registry = ProxyOnlineList();
  // An early answer for the caller. Registration itself happens later in the task, where a failure
  // can just be written to err.
  if (registry.HasProxyServer(record.ID)) return sErr::Fail("代理已启动");
  if (record.IsExpired()) return sErr::Fail("代理已过期");
  if (!global::IsPortOpen(record.LocalPort)) {
    auto message = fmt::format("端口{}已被占用或无效", record.LocalPort);
    UpdateErr(record.ID, message);
    return sErr::Fail(message);
  }
  // Shared between the registry and the task, so the server outlives its registry entry for as
  // long as the task is still serving.
  auto server = std::make_shared<ForwardServer>(OptionsOf(record));
  // Copied because record is a reference that may be gone by the time the task runs.
  const auto id = record.ID;
  const auto expiredAt = record.ExpiredAt;
  // Clears the old error first, so that a text found in err afterwards belongs to this run. Once
  // serving ends, the entry is removed by ID and server pointer together, since a restart may have
  // put a newer server under the same ID.
  bool started = registry.Go([&registry, server, id, expiredAt] {
    UpdateErr(id, "");
    if (auto st = registry.SetProxyServer(id, proxy_forward::ProxyServer{server, expiredAt}); !st) {
      UpdateErr(id, st.error().Error());
      return;
    }
    logs::Info(fmt::format("代理{}开始服务 ID:{}", server->Addr(), id));
    (void)server->ListenAndServe([id](const sErr::SErr& end) { UpdateErr(id, "代理已关闭: " + end.Error()); });
    (void)registry.DeleteProxyServerOf(id, server.get());
  });
  if (!started) return sErr::Fail("代理服务已停止");
  return sErr::Ok();
}

sErr::Status ProxyService::StopProxy(std::uint64_t id) {
  auto& registry = ProxyOnlineList();
  if (!registry.HasProxyServer(id)) return sErr::Fail("该代理不在线");
  return registry.DeleteProxyServer(id);
}

sErr::Status ProxyService::RestartProxy(const model::Proxy& record) {
  // StopProxy fails for a proxy that is offline, so it is asked just for a running one. StartProxy
  // then tests the local port, which must be free again by then if the record still uses the same
  // one.
  if (ProxyOnlineList().HasProxyServer(record.ID)) {
    if (auto st = StopProxy(record.ID); !st) return st;
  }
  return StartProxy(record);
}

void ProxyService::AutoStart() { AutoStart(NewUserServiceByOrm(repo_.GetOrm()).GetCurrentUser().ID); }

void ProxyService::AutoStart(std::uint64_t userID) {
  ProxySearchWhere where;
  where.AutoEnable = "1";
  where.UserID = std::to_string(userID);
  auto list = repo_.GetList(where);
  if (!list) {
    logs::PrintErr("代理启动错误：", list.error().Error());
    return;
  }
  for (const auto& p : *list) {
    // StartProxy would refuse an expired proxy too; testing here makes it a warning instead of an
    // error. Neither case keeps the remaining proxies from being started.
    if (p.IsExpired()) {
      logs::PrintlnWarning("代理已过期：", LogName(p));
      continue;
    }
    logs::PrintlnInfo("准备启动代理：", LogName(p));
    if (auto st = StartProxy(p); !st) {
      logs::PrintErr("代理启动错误：", LogName(p), st.error().Error());
      logs::Error(fmt::format("代理启动错误：{} {}", LogName(p), st.error().Error()));
    }
  }
}

}  // namespace vorelink::services
