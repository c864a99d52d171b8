/*
 * Wraps SQLite in pooled connections, cached prepared statements and nestable transactions. A
 * Handle runs SQL either on a connection leased for that one call or, inside a transaction, on the
 * connection pinned by its TxState. When the last holder of a lease goes away, the connection
 * returns to the pool, after a rollback if a transaction is still open. Failures come back as
 * results, while a missing database throws. SetSqliteDB must succeed before GetSqliteDB can hand
 * out the process-wide database.
 */
#include "orm/Db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "global/Context.h"
#include "global/Permissions.h"
#include "global/TimeFormat.h"
#include "logs/Escape.h"
#include "logs/Logs.h"
#include "orm/Busy.h"

namespace vorelink::orm {

using sErr::Fail;
using sErr::Result;
using sErr::SErr;
using sErr::Status;

namespace {

// SQLite itself waits this long for a lock before a statement fails as busy.
constexpr int kBusyTimeoutMs = 5000;
// Limits the connections kept for reuse, not the number open at the same time.
constexpr std::size_t kIdleConnections = 8;
constexpr std::size_t kStatementCache = 64;

// The message belongs to the connection's latest call, so this must run before anything else uses
// that connection.
SErr SqliteErr(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SErr(msg != nullptr ? msg : sqlite3_errstr(rc));
}

// One mutex for all databases, since they write to the same standard output.
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// ---- Statement ---------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), cached_(other.cached_) {
  // Leaves the source empty, so its destructor does not release the statement a second time.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    db_ = other.db_;
    stmt_ = other.stmt_;
    cached_ = other.cached_;
    other.stmt_ = nullptr;
  }
  return *this;
}

// A cached statement belongs to its Conn, so it is only reset for the next use, which also ends
// any read it still holds open. An uncached one has no other owner and is finalized here. Either
// way a Statement must not outlive its connection.
Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Status Statement::Bind(int index1, const Value& v) {
  int rc = SQLITE_OK;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(stmt_, index1, *i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(stmt_, index1, *d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's value may go away before the
    // statement runs.
    rc = sqlite3_bind_text(stmt_, index1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else {
    rc = sqlite3_bind_null(stmt_, index1);
  }
  if (rc != SQLITE_OK) return Fail(SqliteErr(db_, rc));
  return sErr::Ok();
}

Status Statement::BindAll(const std::vector<Value>& args) {
  // SQLite would silently treat a missing argument as NULL, so a wrong count is refused before
  // anything is bound.
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(stmt_)) {
    return Fail(sErr::NewFmt("sql: expected {} arguments, got {}", sqlite3_bind_parameter_count(stmt_), args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Parameters count from 1, so args[0] goes to parameter 1.
    if (auto st = Bind(static_cast<int>(i + 1), args[i]); !st) return st;
  }
  return sErr::Ok();
}

// True means a row is ready to read and false means the statement has finished; any other code is
// an error.
Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteErr(db_, rc));
}

Status Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return sErr::Ok();
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::ColumnName(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n != nullptr ? std::string_view(n) : std::string_view();
}

Value Statement::ColumnValue(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_NULL:
      return Value();
    default:
      // Text and blobs both end up as a string of raw bytes.
      return ColumnText(i);
  }
}

std::int64_t Statement::ColumnInt(int i) const { return sqlite3_column_int64(stmt_, i); }

std::string Statement::ColumnText(int i) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // Must follow sqlite3_column_text, which may convert the value; the length then fits the
  // converted text. Using it keeps embedded zero bytes.
  int n = sqlite3_column_bytes(stmt_, i);
  return p != nullptr ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

bool Statement::ColumnIsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

// ---- Connections and pool ------------------------------------------------------------

struct Database::Conn {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache;

  // Statements are finalized before the close, because SQLite keeps a connection alive while any
  // of its statements remain.
  ~Conn() {
    for (auto& [sql, st] : cache) sqlite3_finalize(st);
    if (db != nullptr) sqlite3_close_v2(db);
  }

  Result<Statement> Prepare(std::string_view sql) {
    std::string key(sql);
    // A statement still stepping (a query run from inside another's row callback) cannot
    // be shared; such a nested use gets a statement of its own.
    if (auto it = cache.find(key); it != cache.end() && sqlite3_stmt_busy(it->second) == 0) {
      return Statement(db, it->second, true);
    }
    // A text already cached gets here only while its statement is busy. The new statement then
    // stays uncached and is finalized by its Statement. Once the cache holds 64 texts nothing is
    // evicted, and further texts are prepared on each use.
    bool cacheable = cache.find(key) == cache.end() && cache.size() < kStatementCache;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, key.c_str(), static_cast<int>(key.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      return Fail(SqliteErr(db, rc));
    }
    // SQLite reports success with no statement for text that holds only blanks or comments.
    if (st == nullptr) return Fail(sErr::New("sql: empty statement"));
    if (cacheable) {
      cache.emplace(std::move(key), st);
      return Statement(db, st, true);
    }
    return Statement(db, st, false);
  }
};

struct Database::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Conn>> idle;
};

// Returns its connection on destruction. Holding the Database as owner keeps the pool alive until
// then, even if everyone else has dropped it.
struct Database::Lease {
  std::shared_ptr<Database> owner;
  std::unique_ptr<Conn> conn;
  ~Lease() {
    if (conn && owner) owner->Release(std::move(conn));
  }
};

Result<std::unique_ptr<Database::Conn>> Database::OpenConn() {
  auto conn = std::make_unique<Conn>();
  // NOMUTEX turns off SQLite's own locking of the connection, so a connection must serve one
  // thread at a time. The pool hands each one to a single lease.
  int rc = sqlite3_open_v2(path_.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // Read while conn still exists: a failed open can leave a handle that holds the message, and
    // the destructor of conn closes it.
    SErr err = SqliteErr(conn->db, rc);
    return Fail(err);
  }
  sqlite3_extended_result_codes(conn->db, 0);
  sqlite3_busy_timeout(conn->db, kBusyTimeoutMs);
  return conn;
}

Result<std::shared_ptr<Database::Lease>> Database::Acquire() {
  std::unique_ptr<Conn> conn;
  {
    // The lock covers only the pool access; opening a new connection below does not hold up other
    // threads.
    std::lock_guard lock(pool_->mutex);
    if (!pool_->idle.empty()) {
      conn = std::move(pool_->idle.back());
      pool_->idle.pop_back();
    }
  }
  if (!conn) {
    auto opened = OpenConn();
    if (!opened) return Fail(opened.error());
    conn = std::move(*opened);
  }
  auto lease = std::make_shared<Lease>();
  lease->owner = shared_from_this();
  lease->conn = std::move(conn);
  return lease;
}

void Database::Release(std::unique_ptr<Conn> conn) {
  // A connection must never go back to the pool in the middle of a transaction.
  if (sqlite3_get_autocommit(conn->db) == 0) sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(pool_->mutex);
  // With eight already idle, the connection is not stored and closes when conn is destroyed.
  if (pool_->idle.size() < kIdleConnections) pool_->idle.push_back(std::move(conn));
}

Database::Database(std::string path, LogLevel level)
    : path_(std::move(path)), level_(level), pool_(std::make_unique<Pool>()) {}

Database::~Database() = default;

namespace {

// The file holds the cloud token and proxy passwords: owner-only, and so are the write-ahead
// log and the shared-memory index, which SQLite creates with the database file's rights.
void MakeDatabaseFilesOwnerOnly(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  auto folder = std::filesystem::path(path).parent_path();
  // A missing folder is left for the open to report in its own words.
  if (std::error_code ec; !folder.empty() && !std::filesystem::is_directory(folder, ec)) return;
  // A failure here is only logged, and the open goes ahead.
  for (const auto& st : {global::MakeOwnerOnlyFile(path), global::TightenIfExists(path + "-wal"),
                         global::TightenIfExists(path + "-shm"), global::TightenIfExists(path + "-journal")}) {
    if (!st) logs::PrintlnWarning("数据库文件权限:", st.error().Error());
  }
}

}  // namespace

Result<std::shared_ptr<Database>> Database::Open(const std::string& path, LogLevel level) {
  // Has to come before the open, because side files take their rights from the database file as it
  // is then.
  MakeDatabaseFilesOwnerOnly(path);
  // Needs shared ownership from the start, as Acquire and Root call shared_from_this.
  std::shared_ptr<Database> db(new Database(path, level));
  auto conn = db->OpenConn();
  if (!conn) return Fail(sErr::NewFmt("打开数据库失败 {}: {}", path, conn.error().Error()));
  // Reading the schema first makes a file that is not a database fail before anything
  // (the journal mode switch included) could write to it.
  char* errMsg = nullptr;
  int rc = sqlite3_exec((*conn)->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &errMsg);
  if (rc == SQLITE_OK) {
    sqlite3_free(errMsg);
    errMsg = nullptr;
    // WAL mode is recorded in the file, so connections opened later use it without setting it
    // again.
    rc = sqlite3_exec((*conn)->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &errMsg);
  }
  if (rc != SQLITE_OK) {
    std::string msg = errMsg != nullptr ? errMsg : sqlite3_errstr(rc);
    sqlite3_free(errMsg);
    return Fail(sErr::NewFmt("打开数据库失败 {}: {}", path, msg));
  }
  // The connection used for these checks becomes the first idle one in the pool.
  db->Release(std::move(*conn));
  return db;
}

// The handle has no transaction, so its calls may each run on a different connection.
Handle Database::Root() {
  Handle h;
  h.db_ = shared_from_this();
  return h;
}

void Database::Log(std::string_view sql, std::chrono::steady_clock::duration took, std::int64_t rows,
                   const SErr* err) const {
  LogLevel level = level_.load(std::memory_order_relaxed);
  // At level Error a slow but successful statement is not reported; the slow mark appears only at
  // levels that log successes too.
  if (level == LogLevel::Silent || (level == LogLevel::Error && err == nullptr)) return;
  double ms = std::chrono::duration<double, std::milli>(took).count();
  std::string line = "\r\n[" + global::FormatDateTime(global::NowUnix()) + "] ";
  if (err != nullptr) {
    // The error text may carry a value from outside (a stored name, a path).
    line += "error: " + logs::EscapeControls(err->Error()) + "\n";
  } else if (ms >= 1000.0) {
    line += "SLOW SQL >= 1s\n";
  }
  line += fmt::format("[{:.3f}ms] [rows:{}] {}\n", ms, rows, sql);
  // The line is complete by now, so the lock is held only for the output and lines from several
  // threads do not mix.
  std::lock_guard lock(LogMutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// ---- Handle and transactions ---------------------------------------------------------

struct TxState {
  // Nested transactions share the lease of the outermost one, so they all run on one connection.
  std::shared_ptr<Database::Lease> lease;
  std::shared_ptr<TxState> parent;
  std::string savepoint;  // empty for the outermost transaction
  // Copies of a handle share this state, so ending the transaction through one ends it for the
  // others.
  bool finished = false;
  int depth = 0;
};

namespace {

// Runs fn on the pinned connection inside a transaction, otherwise on one leased until fn returns.
// Statements that depend on each other therefore need a transaction. Outside one, a query started
// from a row callback gets a second connection.
template <class Fn>
auto WithConn(const std::shared_ptr<Database>& db, const std::shared_ptr<TxState>& tx, Fn&& fn)
    -> decltype(fn(std::declval<Database::Conn&>())) {
  if (!db) throw sErr::Fault("invalid sqliteDB");
  if (tx) {
    if (tx->finished) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
    return fn(*tx->lease->conn);
  }
  auto lease = db->Acquire();
  if (!lease) return Fail(lease.error());
  return fn(*(*lease)->conn);
}

}  // namespace

Result<ExecResult> Handle::Exec(std::string_view sql, const std::vector<Value>& args) const {
  return WithConn(db_, tx_, [&](Database::Conn& c) -> Result<ExecResult> {
    auto start = std::chrono::steady_clock::now();
    auto fail = [&](const SErr& e) -> Result<ExecResult> {
      db_->Log(sql, std::chrono::steady_clock::now() - start, 0, &e);
      return Fail(e);
    };
    auto st = c.Prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->BindAll(args); !b) return fail(b.error());
    // Steps to the end and drops any rows, since a statement takes full effect only once it has
    // finished.
    for (;;) {
      auto more = st->Step();
      if (!more) return fail(more.error());
      if (!*more) break;
    }
    // Both values are state of the connection, so they are read before it runs anything else. For
    // statements other than INSERT, UPDATE and DELETE they still show earlier work.
    ExecResult r{sqlite3_changes64(c.db), sqlite3_last_insert_rowid(c.db)};
    db_->Log(sql, std::chrono::steady_clock::now() - start, r.rowsAffected, nullptr);
    return r;
  });
}

Result<std::int64_t> Handle::Query(std::string_view sql, const std::vector<Value>& args,
                                   const std::function<void(const Statement&)>& onRow) const {
  return WithConn(db_, tx_, [&](Database::Conn& c) -> Result<std::int64_t> {
    auto start = std::chrono::steady_clock::now();
    std::int64_t rows = 0;
    auto fail = [&](const SErr& e) -> Result<std::int64_t> {
      db_->Log(sql, std::chrono::steady_clock::now() - start, rows, &e);
      return Fail(e);
    };
    auto st = c.Prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->BindAll(args); !b) return fail(b.error());
    for (;;) {
      auto more = st->Step();
      if (!more) return fail(more.error());
      if (!*more) break;
      ++rows;
      // The row is valid only during the callback, as the next step overwrites it. When a later
      // step fails, the callback has already seen the earlier rows.
      onRow(*st);
    }
    db_->Log(sql, std::chrono::steady_clock::now() - start, rows, nullptr);
    return rows;
  });
}

// Takes several statements separated by semicolons, without arguments. It stops at the first
// failure; outside a transaction, the statements before it stay in effect.
Status Handle::ExecScript(std::string_view sql) const {
  return WithConn(db_, tx_, [&](Database::Conn& c) -> Status {
    auto start = std::chrono::steady_clock::now();
    // sqlite3_exec needs a zero-terminated string, which a string_view does not guarantee.
    std::string text(sql);
    char* errMsg = nullptr;
    int rc = sqlite3_exec(c.db, text.c_str(), nullptr, nullptr, &errMsg);
    if (rc != SQLITE_OK) {
      SErr e(errMsg != nullptr ? errMsg : sqlite3_errstr(rc));
      sqlite3_free(errMsg);
      db_->Log(sql, std::chrono::steady_clock::now() - start, 0, &e);
      return Fail(e);
    }
    db_->Log(sql, std::chrono::steady_clock::now() - start, sqlite3_changes64(c.db), nullptr);
    return sErr::Ok();
  });
}

Result<Handle> Handle::Begin() const {
  if (!db_) throw sErr::Fault("invalid sqliteDB");
  auto state = std::make_shared<TxState>();
  if (tx_) {
    if (tx_->finished) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
    state->lease = tx_->lease;
    state->parent = tx_;
    state->depth = tx_->depth + 1;
    // The outermost transaction has depth 0 and no savepoint; those nested in it use vl_sp_1,
    // vl_sp_2 and so on.
    state->savepoint = fmt::format("vl_sp_{}", state->depth);
  } else {
    auto lease = db_->Acquire();
    if (!lease) return Fail(lease.error());
    state->lease = std::move(*lease);
  }
  Handle h;
  h.db_ = db_;
  h.tx_ = state;
  // Run on the pinned connection before the state counts as open.
  auto r = state->savepoint.empty() ? h.ExecScript("BEGIN IMMEDIATE") : h.ExecScript("SAVEPOINT " + state->savepoint);
  // IMMEDIATE takes the write lock at the start, so a busy database shows up here and not at a
  // later write. On failure the lease goes away with h and state.
  if (!r) return Fail(r.error());
  return h;
}

Status Handle::Commit() const {
  if (!tx_) return Fail(sErr::New("sql: not in a transaction"));
  if (tx_->finished) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
  auto r = tx_->savepoint.empty() ? ExecScript("COMMIT") : ExecScript("RELEASE " + tx_->savepoint);
  // A failed commit leaves the transaction open, so the caller can try again or roll back.
  if (r) tx_->finished = true;
  return r;
}

Status Handle::Rollback() const {
  if (!tx_) return Fail(sErr::New("sql: not in a transaction"));
  if (tx_->finished) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
  // ROLLBACK TO undoes the changes but keeps the savepoint on the stack; RELEASE then removes it.
  // The outer transaction stays open.
  auto r = tx_->savepoint.empty() ? ExecScript("ROLLBACK")
                                  : ExecScript("ROLLBACK TO " + tx_->savepoint + "; RELEASE " + tx_->savepoint);
  // Set even on failure. If the outermost rollback did not work, Release tries again when the
  // connection goes back to the pool.
  tx_->finished = true;
  return r;
}

Result<Transaction> Transaction::Begin(const Handle& on) {
  auto tx = on.Begin();
  if (!tx) return Fail(tx.error());
  return Transaction(std::move(*tx));
}

Transaction::~Transaction() {
  // Covers early returns and exceptions, as well as a failed Commit, which leaves done_ false. A
  // destructor cannot report the result, so it is dropped.
  if (!done_ && tx_.Valid()) (void)tx_.Rollback();
}

Status Transaction::Commit() {
  if (done_) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
  auto r = tx_.Commit();
  if (r) done_ = true;
  return r;
}

Status Transaction::Rollback() {
  if (done_) return Fail(sErr::New("sql: transaction has already been committed or rolled back"));
  // Set before the call so that the destructor does not roll back a second time.
  done_ = true;
  return tx_.Rollback();
}

// ---- The process-wide handle -------------------------------------------------------------

namespace {
std::mutex gDbMutex;
std::shared_ptr<Database> gDb;
}  // namespace

Status SetSqliteDB(const std::string& dbName, LogLevel loggerLevel) {
  // Opened before the lock is taken and before gDb changes, so a failure leaves the previous
  // database in place. Handles to a replaced database keep it alive.
  auto db = Database::Open(dbName, loggerLevel);
  if (!db) return Fail(db.error());
  std::lock_guard lock(gDbMutex);
  gDb = std::move(*db);
  return sErr::Ok();
}

LogLevel LoggerLevelForEnv(bool dev) { return dev ? LogLevel::Info : LogLevel::Error; }

Handle GetSqliteDB() {
  std::shared_ptr<Database> db;
  {
    std::lock_guard lock(gDbMutex);
    db = gDb;
  }
  if (!db) throw sErr::Fault("invalid sqliteDB");
  return db->Root();
}

Handle GetDb() { return GetSqliteDB(); }

void ResetSqliteDB() {
  std::lock_guard lock(gDbMutex);
  gDb.reset();
}

bool IsBusy(const sErr::SErr& err) {
  const auto& text = err.Error();
  // SQLite words a table-level lock differently, and the first phrase does not match it.
  return text.find("database is locked") != std::string::npos ||
         text.find("database table is locked") != std::string::npos;
}

// The callback may run many times and must be repeatable as a whole. It runs at least once even
// with zero patience, because the deadline is checked after an attempt. A single attempt can
// itself wait out the busy timeout.
Status RetryWhileBusy(const std::function<Status()>& write, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto life = global::GetGlobalCtx();
  for (int attempt = 1;; ++attempt) {
    auto st = write();
    // Success and errors other than a lock are returned at once.
    if (st || !IsBusy(st.error())) return st;
    if (std::chrono::steady_clock::now() >= deadline) return st;
    logs::Warning(fmt::format("database busy, write attempt {} will be repeated", attempt));
    if (!life.Sleep(std::chrono::milliseconds(200))) return st;
  }
}

bool IsBeginTransaction(const Handle& db) { return db.InTransaction(); }

// SQLite has no row locks. Begin already takes the database's write lock, so the handle is
// returned unchanged.
Handle LockForUpdate(const Handle& db) { return db; }

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace vorelink::orm
