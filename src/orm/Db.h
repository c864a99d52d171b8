#pragma once
// The database handle: one SQLite file shared by every thread of the process.
//
// `Database` owns a small pool of connections (WAL, busy_timeout 5000) so that web
// requests, jobs and browser tasks do not queue behind one connection. A `Handle` is the
// cheap value repositories hold: either the process-wide database (each statement borrows
// a pooled connection for its run) or a transaction (pinned to one connection, used by the
// thread that began it). Nested Begin() on a transaction handle is a savepoint.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orm/Schema.h"
#include "sErr/SErr.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorelink::orm {

// "info": every statement with duration and rows; "error": failed statements only.
enum class LogLevel { Silent, Error, Info };

// One prepared statement; finalised on destruction.
class Statement {
 public:
  // A cached statement is reset instead of finalised when this object ends.
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool cached = false) : db_(db), stmt_(stmt), cached_(cached) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  sErr::Status Bind(int index1, const Value& v);
  sErr::Status BindAll(const std::vector<Value>& args);
  // True while a row is available, false when done.
  sErr::Result<bool> Step();
  sErr::Status Reset();

  int ColumnCount() const;
  std::string_view ColumnName(int i) const;
  Value ColumnValue(int i) const;
  std::int64_t ColumnInt(int i) const;
  std::string ColumnText(int i) const;
  bool ColumnIsNull(int i) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
};

class Database;
struct TxState;

struct ExecResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

class Handle {
 public:
  Handle() = default;

  bool Valid() const { return db_ != nullptr; }
  bool InTransaction() const { return tx_ != nullptr; }
  // Two handles on the same database file object (the process-wide one or its transactions).
  bool SameDatabase(const Handle& other) const { return db_ == other.db_; }
  Database* Db() const { return db_.get(); }

  // Runs one statement and reports the changed rows and the last inserted id.
  sErr::Result<ExecResult> Exec(std::string_view sql, const std::vector<Value>& args = {}) const;
  // Runs a query, calling onRow for each result row; returns the number of rows.
  sErr::Result<std::int64_t> Query(std::string_view sql, const std::vector<Value>& args,
                                   const std::function<void(const Statement&)>& onRow) const;
  // Runs several statements separated by ";" (no parameters, no result rows).
  sErr::Status ExecScript(std::string_view sql) const;

  // Begins a transaction (BEGIN IMMEDIATE: the write lock is taken at once so that rows
  // read "for update" cannot change under the caller), or a savepoint inside one.
  sErr::Result<Handle> Begin() const;
  sErr::Status Commit() const;
  sErr::Status Rollback() const;

 private:
  friend class Database;
  std::shared_ptr<Database> db_;
  std::shared_ptr<TxState> tx_;
};

// Commits on Commit(); rolls back in the destructor otherwise.
class Transaction {
 public:
  static sErr::Result<Transaction> Begin(const Handle& on);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  const Handle& Tx() const { return tx_; }
  sErr::Status Commit();
  sErr::Status Rollback();

 private:
  explicit Transaction(Handle tx) : tx_(std::move(tx)) {}
  Handle tx_;
  bool done_ = false;
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // Opens or creates the file. A file that is not a SQLite database (or is corrupt) is an
  // error and the file is left as it was.
  static sErr::Result<std::shared_ptr<Database>> Open(const std::string& path, LogLevel level);
  ~Database();

  Handle Root();
  const std::string& Path() const { return path_; }
  LogLevel Level() const { return level_.load(); }
  void SetLevel(LogLevel level) { level_.store(level); }

  // Pool internals used by Handle.
  struct Conn;
  struct Lease;
  sErr::Result<std::shared_ptr<Lease>> Acquire();
  void Release(std::unique_ptr<Conn> conn);
  void Log(std::string_view sql, std::chrono::steady_clock::duration took, std::int64_t rows,
           const sErr::SErr* err) const;

 private:
  Database(std::string path, LogLevel level);
  sErr::Result<std::unique_ptr<Conn>> OpenConn();

  std::string path_;
  std::atomic<LogLevel> level_;
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// The process-wide handle. SetSqliteDB opens the file (WAL, busy timeout 5000 ms);
// GetSqliteDB/GetDb throw sErr::Fault("invalid sqliteDB") before it was set.
sErr::Status SetSqliteDB(const std::string& dbName, LogLevel loggerLevel);
// The level the process runs with: Info in "dev", Error otherwise.
LogLevel LoggerLevelForEnv(bool dev);
Handle GetSqliteDB();
Handle GetDb();
// For tests: forget the process-wide handle.
void ResetSqliteDB();

bool IsBeginTransaction(const Handle& db);
// SQLite has no row locks: a transaction begun by Begin() already holds the write lock,
// so this returns the handle unchanged.
Handle LockForUpdate(const Handle& db);

// Quotes an identifier for SQL ("name" with inner quotes doubled). Only ever applied to
// names from the column metadata.
std::string QuoteIdent(std::string_view name);

}  // namespace vorelink::orm
