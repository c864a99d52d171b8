/*
 * Maps proxy rows to their table and answers whether a proxy is usable. The stored fields decide
 * expiry, while the online state comes from callbacks held in one process-wide slot.
 * SetProxyOperations fills that slot, and IsOnline and ShowMap read a copy of it on each call.
 */
#include "model/Proxy.h"

#include <fmt/format.h>

#include <mutex>

#include "global/TimeFormat.h"
#include "model/Labels.h"
#include "model/mField/SchemaParts.h"

namespace vorelink::model {

using orm::IntCol;
using orm::TextCol;

namespace {
// Guards gOps, which may be replaced while other threads read it.
std::mutex gOpsMutex;
ProxyOperations gOps;

// Returns a copy so that the callbacks run without the mutex held. A showMap callback may call
// IsOnline, which locks the same non-recursive mutex again.
ProxyOperations Ops() {
  std::lock_guard lock(gOpsMutex);
  return gOps;
}
}  // namespace

void SetProxyOperations(ProxyOperations ops) {
  std::lock_guard lock(gOpsMutex);
  gOps = std::move(ops);
}

const orm::TableSchema<Proxy>& Proxy::Schema() {
  static const orm::TableSchema<Proxy> schema = [] {
    orm::TableSchema<Proxy> s;
    s.info.name = "proxy";
    mField::AddPk(s);
    s.Add("UserID", &Proxy::UserID, IntCol("user_id").Comment("用户id"))
        .Add("Addr", &Proxy::Addr, TextCol("addr").Size(241).NotNull().Comment("代理地址"))
        .Add("Port", &Proxy::Port, IntCol("port").NotNull().Comment("代理端口"))
        .Add("PType", &Proxy::PType, IntCol("p_type").Default("1").Comment("代理类型 1http 2socket"))
        .Add("LocalPort", &Proxy::LocalPort, IntCol("local_port").Default("0").Comment("本地端口"))
        .Add("Username", &Proxy::Username, TextCol("username").Size(241).Default("''"))
        .Add("Password", &Proxy::Password, TextCol("password").Size(241).Default("''"))
        .Add("Err", &Proxy::Err, TextCol("err").Default("''").Comment("错误信息"))
        .Add("AutoEnable", &Proxy::AutoEnable, IntCol("auto_enable").Default("1").Comment("是否自动启用 1是 0否"))
        .Add("Remark", &Proxy::Remark, TextCol("remark").Comment("备注"))
        .Add("ExpiredAt", &Proxy::ExpiredAt,
             IntCol("expired_at").Default("0").Comment("到期时间，到期自动关闭-如果是启动的话"))
        .AddIndex("idx_proxy_user_id_addr", {"user_id", "addr", "port"}, true);
    mField::AddTimes(s);
    return s;
  }();
  return schema;
}

// Zero means no expiry. The end second itself counts as expired: with ExpiredAt 1000, the proxy is
// valid at 999 and expired at 1000.
bool Proxy::IsExpired() const { return ExpiredAt != 0 && global::NowUnix() >= ExpiredAt; }

bool Proxy::IsOnline() const {
  auto ops = Ops();
  // An empty std::function would throw when called, so it is tested first.
  return ops.isOnline && ops.isOnline(*this);
}

// ID 0 marks a record that was not stored. The online callback comes last and is skipped when a
// cheaper check has already failed.
bool Proxy::CanUse() const { return ID != 0 && !IsExpired() && IsOnline(); }

std::string Proxy::GetProxyUrl_Local() const { return fmt::format("http://127.0.0.1:{}", LocalPort); }

nlohmann::ordered_json Proxy::ShowMap() const {
  auto ops = Ops();
  // An installed callback replaces the whole map; nothing below is merged into it.
  if (ops.showMap) return ops.showMap(*this);
  nlohmann::ordered_json m;
  m["ID"] = ID;
  m["UserID"] = UserID;
  m["PType"] = PType;
  m["PTypeDesc"] = Label(ProxyPTypeMap, PType);
  m["Addr"] = Addr;
  m["Port"] = Port;
  m["LocalPort"] = LocalPort;
  m["Username"] = Username;
  m["Password"] = Password;
  m["Err"] = Err;
  m["AutoEnable"] = AutoEnable;
  m["Remark"] = Remark;
  m["ExpiredAt"] = ExpiredAt;
  m["ProxyUrl_Local"] = GetProxyUrl_Local();
  m["AutoEnableDesc"] = Label(IsMap, AutoEnable);
  m["IsOnline"] = IsOnline();
  m["IsExpired"] = IsExpired();
  m["CanUse"] = CanUse();
  m["CreatedAt"] = global::FormatDateTime(CreatedAt);
  m["UpdatedAt"] = global::FormatDateTime(UpdatedAt);
  return m;
}

}  // namespace vorelink::model
