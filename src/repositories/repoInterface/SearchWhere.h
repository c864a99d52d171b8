/*
 * Builds the filter records that repositories turn into query conditions. Each table has one
 * column list, a macro that takes another macro X and calls it once per column with member name,
 * column name and kind. Expanding the list with VL_SW_DECL yields the record's members, and
 * expanding it again with VL_SW_APPLY yields one AddColumn call per column, so the two cannot
 * drift apart. A caller fills in members and passes the record on; Apply then adds the column
 * conditions, the extra ones and finally SelectParams. Permissions use a small handwritten record
 * instead.
 */
#pragma once
// Search-where records: one filter record per table. For each covered column the record
// has the members <Field>, <Field>Neq, <Field>Null, <Field>NotNull, <Field>Like (text
// columns), <Field>In, <Field>NotIn, <Field>Lt, <Field>Elt, <Field>Gt, <Field>Egt and
// <Field>Sort; an empty text, empty list or false flag adds no condition. SelectParams is
// applied after the column conditions.
#include <cstdint>
#include <string>
#include <vector>

#include "repositories/repoComm/QueryBuilder.h"

namespace vorelink::repositories::repoInterface {

using repoComm::OrderByParams;
using repoComm::PreloadParams;
using repoComm::QueryBuilder;
using repoComm::SelectFrom;
using repoComm::WhereParams;

// L is the element type of the In and NotIn lists. The single-value members are text even for
// numeric columns, which lets "0" be a real filter value while an empty string still means no
// condition. The last member ends with its own semicolon, so VL_SW_DECL_Text can append another
// member directly after it.
#define VL_SW_MEMBERS(F, L) \
  std::string F;            \
  std::string F##Neq;       \
  bool F##Null = false;     \
  bool F##NotNull = false;  \
  std::vector<L> F##In;     \
  std::vector<L> F##NotIn;  \
  std::string F##Lt;        \
  std::string F##Elt;       \
  std::string F##Gt;        \
  std::string F##Egt;       \
  std::string F##Sort;
#define VL_SW_DECL_Id(F) VL_SW_MEMBERS(F, std::uint64_t)
// Time and Int expand to the same members; both give signed 64-bit lists, while Id gives unsigned
// ones.
#define VL_SW_DECL_Time(F) VL_SW_MEMBERS(F, std::int64_t)
#define VL_SW_DECL_Int(F) VL_SW_MEMBERS(F, std::int64_t)
#define VL_SW_DECL_Text(F) VL_SW_MEMBERS(F, std::string) std::string F##Like;
// Pastes the kind onto the macro name: X(Port, "port", Int) becomes VL_SW_DECL_Int(Port), which
// declares Port, PortNeq, PortIn and so on. The column name is unused here but must stay, because
// VL_SW_APPLY is called with the same three arguments.
#define VL_SW_DECL(F, col, kind) VL_SW_DECL_##kind(F)

// Needs a QueryBuilder named b in the scope where it expands. The arguments are positional and
// many share the type std::string, so swapping two of them, such as Lt and Elt, would still
// compile and silently change the comparison.
#define VL_SW_APPLY_WITH(F, col, likePtr) \
  b.AddColumn(col, F, F##Neq, F##Null, likePtr, F##In, F##NotNull, F##Lt, F##Elt, F##Gt, F##Egt, F##NotIn, F##Sort);
// Only Text columns have a Like member, so the other kinds pass a typed null pointer in its place;
// naming F##Like here would not compile.
#define VL_SW_APPLY_Id(F, col) VL_SW_APPLY_WITH(F, col, static_cast<const std::string*>(nullptr))
#define VL_SW_APPLY_Time(F, col) VL_SW_APPLY_WITH(F, col, static_cast<const std::string*>(nullptr))
#define VL_SW_APPLY_Int(F, col) VL_SW_APPLY_WITH(F, col, static_cast<const std::string*>(nullptr))
// Passes the address of the record's own Like member, which lives as long as the record.
#define VL_SW_APPLY_Text(F, col) VL_SW_APPLY_WITH(F, col, &F##Like)
#define VL_SW_APPLY(F, col, kind) VL_SW_APPLY_##kind(F, col)

// COLUMNS is the name of a column list, not its expansion, because the body expands it twice.
// ApplyExtra is only declared, so every record made here needs a definition in a source file, even
// an empty one, or linking fails once Apply is used.
#define VL_SEARCH_WHERE(Name, COLUMNS)                                \
  struct Name {                                                       \
    COLUMNS(VL_SW_DECL)                                               \
    SelectFrom SelectParams;                                          \
    void ApplyColumns(QueryBuilder& b) const { COLUMNS(VL_SW_APPLY) } \
    void Apply(QueryBuilder& b) const {                               \
      ApplyColumns(b);                                                \
      ApplyExtra(b);                                                  \
      b.ApplySelectFrom(SelectParams);                                \
    }                                                                 \
    void ApplyExtra(QueryBuilder& b) const;                           \
  };

// Each row adds a full set of members and one AddColumn call; the row order is the order of those
// calls.
#define VL_SETTINGS_SW(X)                                                                 \
  X(ID, "id", Id)                                                                         \
  X(Key, "key", Text) X(Name, "name", Text) X(Desc, "desc", Text) X(Value, "value", Text) \
      X(CreatedAt, "created_at", Time) X(UpdatedAt, "updated_at", Time)

#define VL_CHROME_DATA_SW(X)                                                                                  \
  X(ID, "id", Id)                                                                                             \
  X(Cookies, "cookies", Text) X(LocalStorages, "local_storages", Text) X(Url, "url", Text)                    \
      X(UserAgent, "user_agent", Text) X(UserDirPath, "user_dir_path", Text) X(CreatedAt, "created_at", Time) \
          X(UpdatedAt, "updated_at", Time)

// Member and column names are given separately and nothing derives one from the other, as with
// PType and "p_type"; a misspelled column name still compiles.
#define VL_PROXY_SW(X)                                                                                                \
  X(ID, "id", Id)                                                                                                     \
  X(UserID, "user_id", Id) X(Addr, "addr", Text) X(Port, "port", Int) X(PType, "p_type", Int)                         \
      X(LocalPort, "local_port", Int) X(Username, "username", Text) X(Password, "password", Text) X(Err, "err", Text) \
          X(AutoEnable, "auto_enable", Int) X(Remark, "remark", Text) X(CreatedAt, "created_at", Time)                \
              X(UpdatedAt, "updated_at", Time)

#define VL_USER_SW(X)                                                                                               \
  X(ID, "id", Id)                                                                                                   \
  X(UniqueID, "unique_id", Text) X(Username, "username", Text) X(Phone, "phone", Text) X(Avatar, "avatar", Text)    \
      X(RealName, "real_name", Text) X(Sex, "sex", Int) X(Token, "token", Text) X(TokenStatus, "token_status", Int) \
          X(TokenExpired, "token_expired", Time) X(LastLoginTime, "last_login_time", Time)                          \
              X(CreatedAt, "created_at", Time) X(UpdatedAt, "updated_at", Time)

#define VL_MEDIA_ACCOUNT_SW(X)                                                                                 \
  X(ID, "id", Id)                                                                                              \
  X(UniqueID, "unique_id", Text) X(ChromeDataID, "chrome_data_id", Id) X(UserID, "user_id", Id)                \
      X(UserUniqueID, "user_unique_id", Text) X(FansCount, "fans_count", Int) X(MediaType, "media_type", Text) \
          X(MediaUniqueID, "media_unique_id", Text) X(MediaNickName, "media_nick_name", Text)                  \
              X(MediaAvatar, "media_avatar", Text) X(LastLoginAt, "last_login_at", Time)                       \
                  X(SyncStatus, "sync_status", Int) X(Remark, "remark", Text) X(ProxyID, "proxy_id", Id)       \
                      X(CreatedAt, "created_at", Time) X(UpdatedAt, "updated_at", Time)

// FileSize has kind Time merely to get signed 64-bit lists; no time conversion is involved.
#define VL_MEDIA_RELEASE_TASKS_ITEMS_SW(X)                                                                          \
  X(ID, "id", Id)                                                                                                   \
  X(UserID, "user_id", Id) X(TasksID, "tasks_id", Id) X(FilePath, "file_path", Text) X(FileSize, "file_size", Time) \
      X(ItemType, "item_type", Int) X(Title, "title", Text) X(Desc, "desc", Text) X(Cover, "cover", Text)           \
          X(Goods, "goods", Text) X(Tags, "tags", Text) X(Status, "status", Int) X(Err, "err", Text)                \
              X(TagsTopicsMin, "tags_topics_min", Int) X(TagsTopicsMax, "tags_topics_max", Int)                     \
                  X(TagsTopicsReal, "tags_topics_real", Int) X(StartAt, "start_at", Time) X(EndAt, "end_at", Time)  \
                      X(CrontabAt, "crontab_at", Time) X(CreatedAt, "created_at", Time)                             \
                          X(UpdatedAt, "updated_at", Time)

// Used by the handwritten record below rather than by VL_SEARCH_WHERE, which leaves no room for
// members that are not columns.
#define VL_MEDIA_RELEASE_TASKS_SW(X)                                                                                  \
  X(ID, "id", Id)                                                                                                     \
  X(Title, "title", Text) X(UserID, "user_id", Id) X(MediaAccountID, "media_account_id", Id)                          \
      X(MediaType, "media_type", Text) X(ExecPath, "exec_path", Text) X(Status, "status", Int) X(                     \
          StartAt, "start_at", Time) X(StartExecAt, "start_exec_at", Time) X(EndExecAt, "end_exec_at", Time)          \
          X(NextExecAt, "next_exec_at", Time) X(TotalCount, "total_count", Int) X(SuccessCount, "success_count", Int) \
              X(FailCount, "fail_count", Int) X(TotalSize, "total_size", Time) X(Interval, "interval", Int)           \
                  X(IntervalMax, "interval_max", Int) X(IntervalNum, "interval_num", Int)                             \
                      X(TagsTopicsMin, "tags_topics_min", Int) X(TagsTopicsMax, "tags_topics_max", Int)               \
                          X(TagsTopicsReal, "tags_topics_real", Int) X(SuccessRemoveFile, "success_remove_file", Int) \
                              X(FailResetNum, "fail_reset_num", Int) X(Err, "err", Text) X(DayMax, "day_max", Int)    \
                                  X(DayTime, "day_time", Int) X(DayCount, "day_count", Int)                           \
                                      X(DayLastTime, "day_last_time", Time) X(ProxyUrl, "proxy_url", Text)            \
                                          X(ProxyID, "proxy_id", Id) X(FailItemReset, "fail_item_reset", Int)         \
                                              X(CreatedAt, "created_at", Time) X(UpdatedAt, "updated_at", Time)

VL_SEARCH_WHERE(SettingsSearchWhere, VL_SETTINGS_SW)
VL_SEARCH_WHERE(ChromeDataSearchWhere, VL_CHROME_DATA_SW)
VL_SEARCH_WHERE(ProxySearchWhere, VL_PROXY_SW)
VL_SEARCH_WHERE(UserSearchWhere, VL_USER_SW)
VL_SEARCH_WHERE(MediaAccountSearchWhere, VL_MEDIA_ACCOUNT_SW)
VL_SEARCH_WHERE(MediaReleaseTasksItemsSearchWhere, VL_MEDIA_RELEASE_TASKS_ITEMS_SW)

// Tasks have two extra flags besides their columns.
struct MediaReleaseTasksSearchWhere {
  // Must expand the same list as ApplyColumns, which refers to these members by name.
  VL_MEDIA_RELEASE_TASKS_SW(VL_SW_DECL)
  bool RealComplete = false;     // success_count+fail_count=total_count
  // Independent of RealComplete: with both false neither condition is added, and with both true no
  // row can satisfy the two together.
  bool NotRealComplete = false;  // success_count+fail_count<>total_count
  SelectFrom SelectParams;
  void ApplyColumns(QueryBuilder& b) const { VL_MEDIA_RELEASE_TASKS_SW(VL_SW_APPLY) }
  void ApplyExtra(QueryBuilder& b) const;
  // Repeats the sequence from VL_SEARCH_WHERE by hand, so a change to the order there has to be
  // made here too.
  void Apply(QueryBuilder& b) const {
    ApplyColumns(b);
    ApplyExtra(b);
    b.ApplySelectFrom(SelectParams);
  }
};

// Permissions have a small filter of their own. Pid and Level add "= value" when 0 or
// more; they start at -1 (no condition).
struct PermissionsSearchWhere {
  std::uint64_t ID = 0;  // id = value when not 0
  // Signed so that 0 stays usable as a value: Pid 0 adds "pid" = 0, while -1 adds nothing.
  std::int64_t Pid = -1;
  int Level = -1;
  // Text "sys" is bound as "sys%"; an empty name adds no condition.
  std::string Name;                // prefix match
  std::vector<std::string> Ident;  // ident in list when not empty
  SelectFrom SelectParams;
  void Apply(QueryBuilder& b) const;
};

}  // namespace vorelink::repositories::repoInterface
