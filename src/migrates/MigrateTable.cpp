/*
 * Brings one SQLite table into line with its record's definition. MigrateTable creates a table
 * that does not exist; otherwise it reads the live columns, compares them with the wanted ones,
 * and either adds the missing columns or hands the table to Rebuild, which copies the rows into a
 * new table and swaps it in. The record's indexes come last on each path. Decisions rest on what
 * the database holds, not on which migration asks, so a repeated call on a matching table changes
 * no columns.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "migrates/Migrates.h"

namespace vorelink::migrates {

namespace {

using orm::QuoteIdent;

// A column as SQLite reports it; defaultSql is the default's SQL text, and nullopt means that no
// default is declared.
struct ExistingColumn {
  std::string name;
  std::string type;
  bool notNull = false;
  std::optional<std::string> defaultSql;
  bool pk = false;
};

// Taking unsigned char matters: std::tolower is undefined for negative values, which a plain char
// can hold.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

sErr::Result<bool> TableExists(const orm::Handle& db, const std::string& table) {
  std::int64_t n = 0;
  // The count yields one row even without a match, so n ends as 0 or 1; views do not count, as
  // their type differs.
  auto r = db.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table},
                    [&](const orm::Statement& st) { n = st.ColumnInt(0); });
  if (!r) return sErr::Fail(r.error());
  return n > 0;
}

sErr::Result<std::vector<ExistingColumn>> ReadColumns(const orm::Handle& db, const std::string& table) {
  std::vector<ExistingColumn> cols;
  // "notnull" is quoted because NOTNULL is an SQLite operator keyword.
  auto r = db.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", {table},
                    [&](const orm::Statement& st) {
                      ExistingColumn c;
                      c.name = st.ColumnText(0);
                      c.type = st.ColumnText(1);
                      c.notNull = st.ColumnInt(2) != 0;
                      if (!st.ColumnIsNull(3)) c.defaultSql = st.ColumnText(3);
                      // SQLite reports the column's 1-based position within the primary key, and 0
                      // for a column outside it.
                      c.pk = st.ColumnInt(4) != 0;
                      cols.push_back(std::move(c));
                    });
  if (!r) return sErr::Fail(r.error());
  return cols;
}

bool SameDefinition(const orm::Column& want, const ExistingColumn& have) {
  // For a primary key only key membership counts; type, nullability and default are not compared.
  if (want.primaryKey) return have.pk;
  // Case is ignored, so varchar(255) matches VARCHAR(255), while varchar(64) does not and leads to
  // a rebuild.
  if (Lower(want.DeclaredType()) != Lower(have.type)) return false;
  if (want.notNull != have.notNull) return false;
  // Defaults are compared as exact SQL text: 0 and '0' differ, and so do no default and an
  // explicit NULL.
  return want.defaultSql == have.defaultSql;
}

// The value a NOT NULL column takes for old rows that hold NULL.
std::string FillValue(const orm::Column& c) {
  // A default of NULL could not fill a NOT NULL column, so it falls through to '' for text or 0
  // for other types.
  if (c.defaultSql && *c.defaultSql != "NULL") return *c.defaultSql;
  return c.type == orm::ColumnType::Text ? "''" : "0";
}

// IF NOT EXISTS goes by name alone: an index already present under this name is left as it is,
// even if its columns differ.
std::string CreateIndexSql(const std::string& table, const orm::Index& index) {
  std::string cols;
  for (const auto& c : index.columns) {
    if (!cols.empty()) cols += ',';
    cols += QuoteIdent(c);
  }
  std::string sql = index.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  sql.append(QuoteIdent(index.name)).append(" ON ").append(QuoteIdent(table)).append(" (").append(cols).append(")");
  return sql;
}

// Each definition goes in verbatim, so the caller must have quoted the column names; the table
// name is quoted here.
std::string CreateTableSql(const std::string& table, const std::vector<std::string>& definitions) {
  std::string sql = "CREATE TABLE " + QuoteIdent(table) + " (";
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    if (i) sql += ',';
    sql += definitions[i];
  }
  return sql + ")";
}

// Rebuilds the table with the record's definition, keeping every row and every column
// (and index) the record does not know.
sErr::Status Rebuild(const orm::Handle& db, const orm::TableInfo& info, const std::vector<ExistingColumn>& existing) {
  auto tx = orm::Transaction::Begin(db);
  if (!tx) return sErr::Fail(tx.error());
  const auto& h = tx->Tx();
  std::map<std::string, const ExistingColumn*> have;
  for (const auto& c : existing) have[c.name] = &c;

  std::vector<std::string> defs;
  // Two parallel lists, target columns and source expressions; addCopy extends both together,
  // since INSERT ... SELECT matches them by position.
  std::string targetCols, sourceExprs;
  auto addCopy = [&](const std::string& name, const std::string& expr) {
    if (!targetCols.empty()) {
      targetCols += ',';
      sourceExprs += ',';
    }
    targetCols += QuoteIdent(name);
    sourceExprs += expr;
  };
  for (const auto& c : info.columns) {
    defs.push_back(c.Definition());
    if (have.count(c.name) == 0) continue;
    // For a NOT NULL integer column n with default 5 the expression is COALESCE("n",5): an old
    // NULL becomes 5 and other values are copied unchanged.
    addCopy(c.name, c.notNull ? "COALESCE(" + QuoteIdent(c.name) + "," + FillValue(c) + ")" : QuoteIdent(c.name));
  }
  // Columns unknown to the record follow the record's own, with type, NOT NULL and default rebuilt
  // from what SQLite reported.
  for (const auto& c : existing) {
    if (info.Find(c.name) != nullptr) continue;
    std::string def = QuoteIdent(c.name) + " " + c.type;
    if (c.notNull) def += " NOT NULL";
    if (c.defaultSql) def += " DEFAULT " + *c.defaultSql;
    defs.push_back(def);
    addCopy(c.name, QuoteIdent(c.name));
  }

  // Indexes the record does not define are kept by re-running their own SQL.
  std::vector<std::string> keepIndexes;
  std::set<std::string> known;
  for (const auto& i : info.indexes) known.insert(i.name);
  // This must be read before the old table is dropped, because SQLite drops its indexes with it.
  // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql and are left out.
  auto r = h.Query("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                   {info.name}, [&](const orm::Statement& st) {
                     if (known.count(st.ColumnText(0)) == 0) keepIndexes.push_back(st.ColumnText(1));
                   });
  if (!r) return sErr::Fail(r.error());

  // For a table "user" the copy is built as "user__rebuild"; a leftover of that name is dropped
  // first, or CREATE TABLE would fail.
  std::string tmp = info.name + "__rebuild";
  if (auto e = h.Exec("DROP TABLE IF EXISTS " + QuoteIdent(tmp)); !e) return sErr::Fail(e.error());
  if (auto e = h.Exec(CreateTableSql(tmp, defs)); !e) return sErr::Fail(e.error());
  if (auto e = h.Exec("INSERT INTO " + QuoteIdent(tmp) + " (" + targetCols + ") SELECT " + sourceExprs + " FROM " +
                      QuoteIdent(info.name));
      !e) {
    return sErr::Fail(e.error());
  }
  // The old table goes only after its rows are copied, and before the rename, which needs the name
  // to be free.
  if (auto e = h.Exec("DROP TABLE " + QuoteIdent(info.name)); !e) return sErr::Fail(e.error());
  if (auto e = h.Exec("ALTER TABLE " + QuoteIdent(tmp) + " RENAME TO " + QuoteIdent(info.name)); !e) {
    return sErr::Fail(e.error());
  }
  // The saved statements name the original table, so they can run only after the rename.
  for (const auto& sql : keepIndexes) {
    if (auto e = h.Exec(sql); !e) return sErr::Fail(e.error());
  }
  return tx->Commit();
}

}  // namespace

sErr::Status MigrateTable(const orm::Handle& db, const orm::TableInfo& info) {
  auto exists = TableExists(db, info.name);
  if (!exists) return sErr::Fail(exists.error());
  if (!*exists) {
    // A new table takes its columns straight from the record and needs no comparison.
    std::vector<std::string> defs;
    for (const auto& c : info.columns) defs.push_back(c.Definition());
    if (auto e = db.Exec(CreateTableSql(info.name, defs)); !e) return sErr::Fail(e.error());
  } else {
    auto existing = ReadColumns(db, info.name);
    if (!existing) return sErr::Fail(existing.error());
    bool rebuild = false;
    // Columns that are missing from the table; the list is used only when no rebuild is needed, as
    // Rebuild creates them itself.
    std::vector<const orm::Column*> add;
    for (const auto& c : info.columns) {
      auto it = std::find_if(existing->begin(), existing->end(), [&](const auto& e) { return e.name == c.name; });
      if (it == existing->end()) {
        // SQLite cannot add a NOT NULL column without a default, nor a primary key.
        if ((c.notNull && !c.defaultSql) || c.primaryKey) rebuild = true;
        add.push_back(&c);
      } else if (!SameDefinition(c, *it)) {
        // SQLite's ALTER TABLE cannot change a column's type or default, so one differing column
        // is enough to rebuild the whole table.
        rebuild = true;
      }
    }
    if (rebuild) {
      if (auto st = Rebuild(db, info, *existing); !st) return st;
    } else {
      for (const auto* c : add) {
        if (auto e = db.Exec("ALTER TABLE " + QuoteIdent(info.name) + " ADD COLUMN " + c->Definition()); !e) {
          return sErr::Fail(e.error());
        }
      }
    }
  }
  // Runs after a rebuild too, which is what restores the record's own indexes: Rebuild saves only
  // those the record does not define.
  for (const auto& index : info.indexes) {
    if (auto e = db.Exec(CreateIndexSql(info.name, index)); !e) return sErr::Fail(e.error());
  }
  return sErr::Ok();
}

}  // namespace vorelink::migrates
