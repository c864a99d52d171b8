/*
 * Declares the permissions repository, which implements the PermissionsRepo interface directly and
 * does not derive from the generic template. RepoBase supplies the database handle and the means
 * to replace it for a time; the short overrides here pass the interface's handle calls on to it,
 * and the remaining methods work on whichever handle is current.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// RepoBase is a protected base, so outside callers change the handle only through the public
// overrides below.
class PermissionsRepoGorm : public PermissionsRepo, protected repoComm::RepoBase {
 public:
  explicit PermissionsRepoGorm(orm::Handle db = orm::GetDb()) : RepoBase(std::move(db)) {}

  const orm::Handle& GetOrm() const override { return Orm; }
  // Pushes a handle that ResetLastOrm() pops again, so calls to the two should be paired.
  void SetOrm(const orm::Handle& handle) override { PushOrm(handle); }
  void ResetLastOrm() override { PopOrm(); }
  void ResetOrm() override { ClearOrm(); }
  sErr::Status Transaction(const std::function<sErr::Status()>& fn,
                           const std::vector<RepoInterface*>& others = {}) override {
    // Hands over this repository together with the others that are to take part in the same
    // transaction.
    return repoComm::RunTransaction(*this, fn, others);
  }

  sErr::Result<model::Permissions> GetByID(std::uint64_t id, const Columns& columns = {}) override;
  sErr::Result<model::Permissions> GetByIdent(const std::string& ident, const Columns& columns = {}) override;
  sErr::Result<List> GetList(const PermissionsSearchWhere& where) override;
  sErr::Result<List> GetListPreloadChildren(const PermissionsSearchWhere& where) override;
  sErr::Result<List> GetListPreloadChildren_2() override;
  sErr::Result<List> GetListAsMenu(const std::vector<std::string>& idents) override;
  // The pair of pid and name identifies the entry; the same name under another parent is a
  // different one.
  sErr::Result<model::Permissions> GetOrCreatePermissionByName(const std::string& name, std::uint64_t pid, int level,
                                                               int sort) override;
  sErr::Status Save(model::Permissions& record, const Columns& columns = {}) override;
  sErr::Status TruncateTable() override;
};

}  // namespace vorelink::repositories
