#pragma once
// The generic query description (SelectFrom and its parts) and the builder that turns it
// and a search-where record into SQL. Every value is a bound parameter; column names are
// only taken from the table's metadata, and an unknown name in a sort, select, omit or
// group is ignored instead of being written into SQL.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orm/Schema.h"

namespace vorelink::repositories::repoComm {

class QueryBuilder;
struct SelectFrom;

struct OrderByParams {
  std::string Column;
  bool Desc = false;
  bool Reorder = false;  // replaces the order terms added before
  bool Raw = false;      // Column is written as it is (program text only, never user input)
};

struct PreloadParams {
  std::string Query;                 // relation name, dotted for nested: "Children.Children"
  std::function<SelectFrom()> Args;  // optional conditions on the relation's query
};

struct WhereParams {
  std::string Query;  // SQL condition with "?" placeholders (program text)
  std::vector<orm::Value> Args;
  std::function<void(QueryBuilder&)> Func;  // when set, Query/Args are ignored
};

struct SelectFrom {
  int RetSize = 0;
  int Offset = 0;  // applied when > 0
  int Limit = 0;   // applied when > 0
  std::vector<std::string> Select;
  std::vector<std::string> Omit;
  std::vector<OrderByParams> OrderBy;
  std::vector<PreloadParams> Preload;
  std::vector<WhereParams> Where;
  std::string Group;
};

class QueryBuilder {
 public:
  explicit QueryBuilder(const orm::TableInfo& table) : table_(&table) {}

  const orm::TableInfo& Table() const { return *table_; }

  // Adds "(sql)" joined with AND.
  void Where(std::string sql, std::vector<orm::Value> args = {});
  // Starts a new OR group: conditions added after it are ANDed inside the group, groups
  // are ORed (ScanByOrWhere).
  void BeginOrGroup();
  // Order by a known column (field or column name); unknown names are ignored.
  void Order(std::string_view column, bool desc, bool reorder = false);
  void OrderRaw(std::string sql, bool reorder = false);
  void Offset(int n) { offset_ = n; }
  void Limit(int n) { limit_ = n; }
  void Select(const std::vector<std::string>& columns);
  void Omit(const std::vector<std::string>& columns);
  void Group(std::string_view columns);
  void ApplySelectFrom(const SelectFrom& s);

  // Conditions of one search-where column, in the fixed order equal, not equal, is null,
  // like, in, is not null, less, less-or-equal, greater, greater-or-equal, not in, sort.
  template <class L>
  void AddColumn(std::string_view column, const std::string& eq, const std::string& neq, bool isNull,
                 const std::string* like, const std::vector<L>& in, bool notNull, const std::string& lt,
                 const std::string& elt, const std::string& gt, const std::string& egt, const std::vector<L>& notIn,
                 const std::string& sort) {
    std::string c = Quoted(column);
    if (!eq.empty()) Where(c + " = ?", {eq});
    if (!neq.empty()) Where(c + " <> ?", {neq});
    if (isNull) Where(c + " IS NULL");
    if (like && !like->empty()) Where(c + " LIKE ?", {"%" + *like + "%"});
    if (!in.empty()) AddIn(c, " IN ", in);
    if (notNull) Where(c + " IS NOT NULL");
    if (!lt.empty()) Where(c + " < ?", {lt});
    if (!elt.empty()) Where(c + " <= ?", {elt});
    if (!gt.empty()) Where(c + " > ?", {gt});
    if (!egt.empty()) Where(c + " >= ?", {egt});
    if (!notIn.empty()) AddIn(c, " NOT IN ", notIn);
    if (!sort.empty()) Order(column, sort != "asc");
  }

  bool HasCondition() const;
  // " WHERE ..." or "".
  std::string WhereSql() const;
  // " ORDER BY ... LIMIT ... OFFSET ..." (and GROUP BY before it).
  std::string TailSql() const;
  // The column list to read: Select (or all) minus Omit, in table order, always
  // including "id" when the table has one (relations need it).
  std::vector<int> ColumnIndexes(bool keepId = true) const;
  const std::vector<orm::Value>& Args() const { return args_; }
  const std::vector<PreloadParams>& Preloads() const { return preloads_; }
  int RetSize() const { return retSize_; }

  std::string Quoted(std::string_view column) const;

 private:
  template <class L>
  void AddIn(const std::string& c, const char* op, const std::vector<L>& values) {
    std::string sql = c + op + "(";
    std::vector<orm::Value> args;
    args.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      sql += i ? ",?" : "?";
      args.push_back(orm::ToValue(values[i]));
    }
    Where(sql + ")", std::move(args));
  }

  const orm::TableInfo* table_;
  std::vector<std::vector<std::string>> groups_{{}};  // OR of ANDs
  std::vector<orm::Value> args_;
  std::vector<std::string> orders_;
  std::vector<std::string> select_, omit_;
  std::string group_;
  int offset_ = 0;
  int limit_ = 0;
  int retSize_ = 0;
  std::vector<PreloadParams> preloads_;
};

}  // namespace vorelink::repositories::repoComm
