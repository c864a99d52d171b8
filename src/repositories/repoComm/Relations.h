/*
 * Loads related rows for a batch of records and attaches them in memory. Each Load compares the
 * relation name and picks one of two helpers, with lambdas that read the key and reach the target
 * member. The helper gathers the keys of all rows, fetches the related rows through one
 * SelectRelated call, indexes them in a map and hands them out. The values of rest and params are
 * passed through to that call unchanged.
 */
#pragma once
// The named relations of the records: which rows a preload name loads.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "model/Permissions.h"
#include "repositories/repoComm/Rows.h"

namespace vorelink::repositories::repoComm {

// Fills `member` of each row with the U row whose id equals the row's `key`.
template <class T, class U, class KeyOf, class Assign>
sErr::Status LoadBelongsTo(const orm::Handle& db, std::vector<T>& rows, std::string_view rest,
                           const PreloadParams& params, KeyOf keyOf, Assign assign) {
  std::vector<std::uint64_t> keys;
  for (const auto& r : rows) {
    // A key of 0 means that the row has no related record, so it is not queried.
    if (keyOf(r) != 0) keys.push_back(keyOf(r));
  }
  auto related = SelectRelated<U>(db, "id", keys, rest, params);
  if (!related) return sErr::Fail(related.error());
  // The map points into related, which must stay unchanged until the loop below is done.
  std::map<std::uint64_t, const U*> byID;
  for (const auto& u : *related) byID[u.ID] = &u;
  for (auto& r : rows) {
    auto it = byID.find(keyOf(r));
    // The related record is handed over as const, because several rows may share it. A row without
    // a match keeps what its member held.
    if (it != byID.end()) assign(r, *it->second);
  }
  return sErr::Ok();
}

// Fills the list `member` of each row with the U rows whose `column` equals the row's id.
template <class T, class U, class ForeignOf, class ListOf>
sErr::Status LoadHasMany(const orm::Handle& db, std::vector<T>& rows, std::string_view column, std::string_view rest,
                         const PreloadParams& params, ForeignOf foreignOf, ListOf listOf) {
  std::vector<std::uint64_t> keys;
  for (const auto& r : rows) keys.push_back(r.ID);
  auto related = SelectRelated<U>(db, column, keys, rest, params);
  if (!related) return sErr::Fail(related.error());
  // With rows 1 and 2 and two related rows whose foreign keys are both 1, row 1 gets both in query
  // order and row 2 gets an empty list. foreignOf must read the field that column names, or the
  // rows are filed under the wrong key.
  std::map<std::uint64_t, std::vector<U>> byKey;
  for (auto& u : *related) byKey[foreignOf(u)].push_back(std::move(u));
  for (auto& r : rows) {
    auto it = byKey.find(r.ID);
    // Assigning in both cases replaces a list left from an earlier load. The found list is copied,
    // not moved, so a record that occurs twice in rows gets it both times.
    listOf(r) = it != byKey.end() ? it->second : std::vector<U>{};
  }
  return sErr::Ok();
}

template <>
struct Relations<model::MediaAccount> {
  static sErr::Status Load(const orm::Handle& db, std::vector<model::MediaAccount>& rows, std::string_view name,
                           std::string_view rest, const PreloadParams& p) {
    using model::MediaAccount;
    if (name == "ChromeData") {
      return LoadBelongsTo<MediaAccount, model::ChromeData>(
          db, rows, rest, p, [](const MediaAccount& a) { return a.ChromeDataID; },
          [](MediaAccount& a, const model::ChromeData& c) { a.ChromeData = c; });
    }
    if (name == "User") {
      return LoadBelongsTo<MediaAccount, model::User>(
          db, rows, rest, p, [](const MediaAccount& a) { return a.UserID; },
          [](MediaAccount& a, const model::User& u) { a.User = u; });
    }
    if (name == "Proxy") {
      return LoadBelongsTo<MediaAccount, model::Proxy>(
          db, rows, rest, p, [](const MediaAccount& a) { return a.ProxyID; },
          [](MediaAccount& a, const model::Proxy& x) { a.Proxy = x; });
    }
    // Unlike an unknown sort column, an unknown relation name is an error.
    return sErr::Fail(sErr::NewFmt("未知的关联数据: {}", name));
  }
};

template <>
struct Relations<model::MediaReleaseTasks> {
  static sErr::Status Load(const orm::Handle& db, std::vector<model::MediaReleaseTasks>& rows, std::string_view name,
                           std::string_view rest, const PreloadParams& p) {
    using model::MediaReleaseTasks;
    if (name == "User") {
      return LoadBelongsTo<MediaReleaseTasks, model::User>(
          db, rows, rest, p, [](const MediaReleaseTasks& t) { return t.UserID; },
          [](MediaReleaseTasks& t, const model::User& u) { t.User = u; });
    }
    if (name == "MediaAccount") {
      return LoadBelongsTo<MediaReleaseTasks, model::MediaAccount>(
          db, rows, rest, p, [](const MediaReleaseTasks& t) { return t.MediaAccountID; },
          [](MediaReleaseTasks& t, const model::MediaAccount& a) { t.MediaAccount = a; });
    }
    if (name == "Proxy") {
      return LoadBelongsTo<MediaReleaseTasks, model::Proxy>(
          db, rows, rest, p, [](const MediaReleaseTasks& t) { return t.ProxyID; },
          [](MediaReleaseTasks& t, const model::Proxy& x) { t.Proxy = x; });
    }
    if (name == "TaskItems") {
      // The list lambda must return a reference: with a plain deduced return type, LoadHasMany
      // would fill a temporary copy.
      return LoadHasMany<MediaReleaseTasks, model::MediaReleaseTasksItems>(
          db, rows, "tasks_id", rest, p, [](const model::MediaReleaseTasksItems& i) { return i.TasksID; },
          [](MediaReleaseTasks& t) -> std::vector<model::MediaReleaseTasksItems>& { return t.TaskItems; });
    }
    return sErr::Fail(sErr::NewFmt("未知的关联数据: {}", name));
  }
};

template <>
struct Relations<model::Permissions> {
  static sErr::Status Load(const orm::Handle& db, std::vector<model::Permissions>& rows, std::string_view name,
                           std::string_view rest, const PreloadParams& p) {
    using model::Permissions;
    // The relation points back to the same table: children are the rows whose pid is this row's
    // id.
    if (name == "Children") {
      return LoadHasMany<Permissions, Permissions>(
          db, rows, "pid", rest, p, [](const Permissions& c) { return c.Pid; },
          [](Permissions& r) -> std::vector<Permissions>& { return r.Children; });
    }
    return sErr::Fail(sErr::NewFmt("未知的关联数据: {}", name));
  }
};

}  // namespace vorelink::repositories::repoComm
