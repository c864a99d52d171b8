/*
 * Collects conditions, sort terms, column choices and limits, and renders them as the WHERE text
 * and the tail of a statement. Conditions live in groups that are ANDed inside and ORed between
 * each other, while their values go into one flat list. Placeholders are matched to values by
 * position alone, so text and values must be added together and in the same order.
 */
#include "repositories/repoComm/QueryBuilder.h"

#include <algorithm>

#include "orm/Db.h"
#include "global/Strings.h"

namespace vorelink::repositories::repoComm {

namespace {
// Tries the name as a column name first and then converts it with ColumnNameOf, so an exact column
// match wins; -1 means unknown.
int Resolve(const orm::TableInfo& table, std::string_view name) {
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == name) return static_cast<int>(i);
  }
  std::string column = orm::ColumnNameOf(name);
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].name == column) return static_cast<int>(i);
  }
  return -1;
}

std::string_view Trim(std::string_view s) { return global::TrimView(s, " "); }
}  // namespace

// The parentheses keep an OR inside sql from mixing with the ANDs around it.
void QueryBuilder::Where(std::string sql, std::vector<orm::Value> args) {
  groups_.back().push_back("(" + sql + ")");
  for (auto& a : args) args_.push_back(std::move(a));
}

// An empty group is reused, so calling this first or twice in a row adds nothing.
void QueryBuilder::BeginOrGroup() {
  if (!groups_.back().empty()) groups_.emplace_back();
}

std::string QueryBuilder::Quoted(std::string_view column) const {
  int i = Resolve(*table_, column);
  if (i < 0) return orm::QuoteIdent(column);  // only reached with program-given names
  return orm::QuoteIdent(table_->columns[static_cast<std::size_t>(i)].name);
}

void QueryBuilder::Order(std::string_view column, bool desc, bool reorder) {
  int i = Resolve(*table_, column);
  // Returning before the clear keeps the earlier sort terms when a reorder names an unknown
  // column.
  if (i < 0) return;
  if (reorder) orders_.clear();
  orders_.push_back(orm::QuoteIdent(table_->columns[static_cast<std::size_t>(i)].name) + (desc ? " DESC" : " ASC"));
}

void QueryBuilder::OrderRaw(std::string sql, bool reorder) {
  if (reorder) orders_.clear();
  orders_.push_back(std::move(sql));
}

void QueryBuilder::Select(const std::vector<std::string>& columns) {
  for (const auto& c : columns) {
    int i = Resolve(*table_, Trim(c));
    // If no name is known, select_ stays empty, which ColumnIndexes reads as all columns.
    if (i >= 0) select_.push_back(table_->columns[static_cast<std::size_t>(i)].name);
  }
}

void QueryBuilder::Omit(const std::vector<std::string>& columns) {
  for (const auto& c : columns) {
    int i = Resolve(*table_, Trim(c));
    if (i >= 0) omit_.push_back(table_->columns[static_cast<std::size_t>(i)].name);
  }
}

void QueryBuilder::Group(std::string_view columns) {
  std::string out;
  while (!columns.empty()) {
    auto comma = columns.find(',');
    auto part = Trim(columns.substr(0, comma));
    int i = Resolve(*table_, part);
    if (i >= 0) {
      out += out.empty() ? "" : ",";
      out += orm::QuoteIdent(table_->columns[static_cast<std::size_t>(i)].name);
    }
    // npos + 1 wraps to 0, so without this break the last part would be handled again forever.
    if (comma == std::string_view::npos) break;
    columns.remove_prefix(comma + 1);
  }
  group_ = out;
}

void QueryBuilder::ApplySelectFrom(const SelectFrom& s) {
  // Zero or negative numbers leave a value set earlier in place.
  if (s.RetSize > 0) retSize_ = s.RetSize;
  if (s.Offset > 0) offset_ = s.Offset;
  if (s.Limit > 0) limit_ = s.Limit;
  for (const auto& o : s.OrderBy) {
    if (o.Raw) {
      OrderRaw(o.Column + (o.Desc ? " DESC" : ""), o.Reorder);
    } else {
      Order(o.Column, o.Desc, o.Reorder);
    }
  }
  if (!s.Group.empty()) Group(s.Group);
  if (!s.Select.empty()) Select(s.Select);
  if (!s.Omit.empty()) Omit(s.Omit);
  for (const auto& p : s.Preload) preloads_.push_back(p);
  for (const auto& w : s.Where) {
    if (w.Func) {
      w.Func(*this);
    } else if (!w.Query.empty()) {
      Where(w.Query, w.Args);
    }
  }
}

bool QueryBuilder::HasCondition() const {
  return std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return !g.empty(); });
}

std::string QueryBuilder::WhereSql() const {
  std::vector<std::string> ors;
  for (const auto& g : groups_) {
    if (g.empty()) continue;
    std::string ands;
    for (const auto& c : g) {
      ands += ands.empty() ? "" : " AND ";
      ands += c;
    }
    ors.push_back(ands);
  }
  if (ors.empty()) return {};
  if (ors.size() == 1) return " WHERE " + ors[0];
  // Groups {a, b} and {c} give WHERE ((a) AND (b)) OR ((c)).
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < ors.size(); ++i) {
    out += i ? " OR (" : "(";
    out += ors[i] + ")";
  }
  return out;
}

std::string QueryBuilder::TailSql() const {
  std::string out;
  if (!group_.empty()) out += " GROUP BY " + group_;
  if (!orders_.empty()) {
    out += " ORDER BY ";
    for (std::size_t i = 0; i < orders_.size(); ++i) {
      out += i ? "," : "";
      out += orders_[i];
    }
  }
  if (limit_ > 0) {
    out += " LIMIT " + std::to_string(limit_);
  } else if (offset_ > 0) {
    // SQLite takes OFFSET only after LIMIT, and -1 means no limit: offset 20 alone gives LIMIT -1
    // OFFSET 20.
    out += " LIMIT -1";
  }
  if (offset_ > 0) out += " OFFSET " + std::to_string(offset_);
  return out;
}

std::vector<int> QueryBuilder::ColumnIndexes(bool keepId) const {
  std::vector<int> out;
  for (std::size_t i = 0; i < table_->columns.size(); ++i) {
    const auto& name = table_->columns[i].name;
    bool isId = table_->columns[i].primaryKey;
    bool chosen = select_.empty() || std::find(select_.begin(), select_.end(), name) != select_.end();
    // Omit wins over Select, and keepId then wins over both for the primary key.
    if (std::find(omit_.begin(), omit_.end(), name) != omit_.end()) chosen = false;
    if (keepId && isId) chosen = true;
    if (chosen) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace vorelink::repositories::repoComm
