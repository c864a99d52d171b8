#pragma once
// Repository interfaces: what services take as parameters. The implementations are the
// ...RepoGorm classes in src/repositories.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "model/ChromeData.h"
#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"
#include "model/Permissions.h"
#include "model/Proxy.h"
#include "model/Settings.h"
#include "model/User.h"
#include "orm/Db.h"
#include "repositories/repoInterface/SearchWhere.h"
#include "sErr/SErr.h"

namespace vorelink::repositories::repoInterface {

// Returned by the lock finders. It does nothing: the lock ends with the transaction.
using ReleaseLock = std::function<void()>;
using Columns = std::vector<std::string>;
// Column (or field) name to value, for UpdateByWhere.
using UpdateValues = std::map<std::string, orm::Value>;
// A row read by ScanByWhere: column name to value (numbers as numbers, texts as strings,
// NULL as null).
using ScanRow = nlohmann::json;

// What the transaction machinery needs of every repository.
class RepoInterface {
 public:
  virtual ~RepoInterface() = default;
  virtual const orm::Handle& GetOrm() const = 0;
  // Pushes the current handle and makes `handle` current. A handle on another database is
  // a programming fault.
  virtual void SetOrm(const orm::Handle& handle) = 0;
  virtual void ResetLastOrm() = 0;
  virtual void ResetOrm() = 0;
  // Runs fn inside a transaction shared by this repository and `others`: commit when fn
  // succeeds, roll back when it fails or throws; every handle is restored either way.
  // Inside a transaction already, it is a savepoint.
  virtual sErr::Status Transaction(const std::function<sErr::Status()>& fn,
                                   const std::vector<RepoInterface*>& others = {}) = 0;
};

// The generic operations of every full repository.
template <class T, class W>
class Repo : public RepoInterface {
 public:
  using Record = T;
  using SearchWhere = W;

  // The query with all conditions of `where` on `handle` (the current one when null).
  virtual QueryBuilder GetSearchWhereTx(const W& where, const orm::Handle* handle = nullptr) const = 0;
  virtual sErr::Result<T> GetByWhere(const W& where) = 0;
  virtual sErr::Result<std::vector<T>> GetList(const W& where) = 0;
  virtual sErr::Result<std::vector<std::uint64_t>> GetIDByWhere(const W& where) = 0;
  virtual sErr::Result<std::int64_t> GetTotalCount(const W& where) = 0;
  virtual sErr::Result<std::vector<ScanRow>> ScanByWhere(const W& where) = 0;
  // Each record is one AND group; the groups are joined with OR.
  virtual sErr::Result<std::vector<ScanRow>> ScanByOrWhere(const std::vector<W>& wheres) = 0;
  // Empty record (ID 0) when missing.
  virtual sErr::Result<T> GetByID(std::uint64_t id, const Columns& columns = {}) = 0;
  // Must run inside Transaction (else sErr::Fault "<repo>.GetByIDLock is must beginTransaction").
  virtual sErr::Result<std::pair<T, ReleaseLock>> GetByIDLock(std::uint64_t id, const Columns& columns = {}) = 0;
  virtual sErr::Status Create(std::vector<T>& records) = 0;
  virtual sErr::Status Create(T& record) = 0;
  // ID 0 inserts; otherwise updates every column (or only `columns` plus updated_at),
  // inserting with that id when the row is missing and no columns were given. Loaded
  // relations are never written.
  virtual sErr::Status Save(T& record, const Columns& columns = {}) = 0;
  virtual sErr::Status SaveOmit(T& record, const Columns& columns) = 0;
  // Fails without touching anything when `where` has no condition.
  virtual sErr::Result<std::int64_t> UpdateByWhere(const W& where, const UpdateValues& values) = 0;
  // Updates the non-zero fields of `values`.
  virtual sErr::Result<std::int64_t> UpdateByWhere(const W& where, const T& values) = 0;
  virtual sErr::Result<std::int64_t> Delete(const T& record) = 0;
  virtual sErr::Result<std::int64_t> DeleteByID(const std::vector<std::uint64_t>& ids) = 0;
  virtual sErr::Result<std::int64_t> DeleteByWhere(const W& where) = 0;
};

class SettingsRepo : public Repo<model::Settings, SettingsSearchWhere> {
 public:
  virtual sErr::Result<model::Settings> GetByKey(const std::string& key, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByKey(const std::string& key) = 0;
};

class ChromeDataRepo : public Repo<model::ChromeData, ChromeDataSearchWhere> {};

class ProxyRepo : public Repo<model::Proxy, ProxySearchWhere> {
 public:
  virtual sErr::Result<model::Proxy> GetByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port,
                                                           const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUserID_Addr_Port(std::uint64_t userID, const std::string& addr,
                                                              int port) = 0;
};

class UserRepo : public Repo<model::User, UserSearchWhere> {
 public:
  virtual sErr::Result<model::User> GetByPhone(const std::string& phone, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByPhone(const std::string& phone) = 0;
  virtual sErr::Result<model::User> GetByToken(const std::string& token, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByToken(const std::string& token) = 0;
  virtual sErr::Result<model::User> GetByUniqueID(const std::string& uniqueID, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUniqueID(const std::string& uniqueID) = 0;
  virtual sErr::Result<model::User> GetByUsername(const std::string& username, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUsername(const std::string& username) = 0;
  virtual sErr::Result<std::vector<model::User>> GetByRealName(const std::string& realName,
                                                               const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByRealName(const std::string& realName) = 0;
};

class MediaAccountRepo : public Repo<model::MediaAccount, MediaAccountSearchWhere> {
 public:
  virtual sErr::Result<model::MediaAccount> GetByUniqueID(const std::string& uniqueID, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUniqueID(const std::string& uniqueID) = 0;
  virtual sErr::Result<std::pair<model::MediaAccount, ReleaseLock>> GetByUniqueIDLock(const std::string& uniqueID,
                                                                                      const Columns& columns = {}) = 0;
  virtual sErr::Result<model::MediaAccount> GetByUserID_MediaType_MediaUniqueID(std::uint64_t userID,
                                                                                const std::string& mediaType,
                                                                                const std::string& mediaUniqueID,
                                                                                const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUserID_MediaType_MediaUniqueID(std::uint64_t userID,
                                                                            const std::string& mediaType,
                                                                            const std::string& mediaUniqueID) = 0;
  virtual sErr::Result<std::pair<model::MediaAccount, ReleaseLock>> GetByUserID_MediaType_MediaUniqueIDLock(
      std::uint64_t userID, const std::string& mediaType, const std::string& mediaUniqueID,
      const Columns& columns = {}) = 0;
  virtual sErr::Result<std::vector<model::MediaAccount>> GetByChromeDataID(std::uint64_t id,
                                                                           const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByChromeDataID(std::uint64_t id) = 0;
  virtual sErr::Result<std::vector<model::MediaAccount>> GetByProxyID(std::uint64_t id,
                                                                      const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByProxyID(std::uint64_t id) = 0;
  virtual sErr::Result<std::vector<model::MediaAccount>> GetByUserUniqueID(const std::string& userUniqueID,
                                                                           const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUserUniqueID(const std::string& userUniqueID) = 0;
};

class MediaReleaseTasksRepo : public Repo<model::MediaReleaseTasks, MediaReleaseTasksSearchWhere> {
 public:
  using Tasks = std::vector<model::MediaReleaseTasks>;
  virtual sErr::Result<Tasks> GetByMediaAccountID(std::uint64_t id, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByMediaAccountID(std::uint64_t id) = 0;
  virtual sErr::Result<Tasks> GetByMediaType(const std::string& mediaType, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByMediaType(const std::string& mediaType) = 0;
  virtual sErr::Result<Tasks> GetByTitle(const std::string& title, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByTitle(const std::string& title) = 0;
  virtual sErr::Result<Tasks> GetByUserID_Status(std::uint64_t userID, int status, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUserID_Status(std::uint64_t userID, int status) = 0;
};

class MediaReleaseTasksItemsRepo : public Repo<model::MediaReleaseTasksItems, MediaReleaseTasksItemsSearchWhere> {
 public:
  using Items = std::vector<model::MediaReleaseTasksItems>;
  virtual sErr::Result<Items> GetByTasksID(std::uint64_t tasksID, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByTasksID(std::uint64_t tasksID) = 0;
  virtual sErr::Result<Items> GetByTasksID_Status(std::uint64_t tasksID, int status, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByTasksID_Status(std::uint64_t tasksID, int status) = 0;
  virtual sErr::Result<Items> GetByUserID(std::uint64_t userID, const Columns& columns = {}) = 0;
  virtual sErr::Result<std::int64_t> DeleteByUserID(std::uint64_t userID) = 0;
  virtual sErr::Result<std::int64_t> SaveStatusByTaskID(std::uint64_t tasksID, int status) = 0;
  virtual sErr::Result<model::MediaReleaseTasksItemsExecCount> GetExecCountByTaskID(std::uint64_t tasksID) = 0;
};

// The reduced set used by the route-permission generator and the menu.
class PermissionsRepo : public RepoInterface {
 public:
  using List = std::vector<model::Permissions>;
  virtual sErr::Result<model::Permissions> GetByID(std::uint64_t id, const Columns& columns = {}) = 0;
  virtual sErr::Result<model::Permissions> GetByIdent(const std::string& ident, const Columns& columns = {}) = 0;
  virtual sErr::Result<List> GetList(const PermissionsSearchWhere& where) = 0;
  virtual sErr::Result<List> GetListPreloadChildren(const PermissionsSearchWhere& where) = 0;
  virtual sErr::Result<List> GetListPreloadChildren_2() = 0;
  virtual sErr::Result<List> GetListAsMenu(const std::vector<std::string>& idents) = 0;
  virtual sErr::Result<model::Permissions> GetOrCreatePermissionByName(const std::string& name, std::uint64_t pid,
                                                                       int level, int sort) = 0;
  virtual sErr::Status Save(model::Permissions& record, const Columns& columns = {}) = 0;
  virtual sErr::Status TruncateTable() = 0;
};

}  // namespace vorelink::repositories::repoInterface
