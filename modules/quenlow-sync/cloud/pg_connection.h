#pragma once
// A thin owner of one libpq connection: statements always travel with their
// values as parameters ($1, $2, ...), never spliced into the text, and
// failures are read as the cloud's error codes. The connection text comes
// from the account file; a password, when there is one, is handed in from
// memory and never kept.

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/quenlow-sync/cloud/cloud_error.h"

namespace cloud::pg {

// One statement parameter; binary parameters carry raw bytes (bytea).
struct Param {
  Param(std::string text) : value(std::move(text)) {}
  Param(const char* text) : value(text) {}
  Param(int64_t n) : value(std::to_string(n)) {}
  Param(bool b) : value(b ? "true" : "false") {}
  static Param bytes(std::string_view raw) {
    Param p{std::string(raw)};
    p.binary = true;
    return p;
  }
  static Param null() {
    Param p{std::string()};
    p.isNull = true;
    return p;
  }
  std::string value;
  bool binary = false;
  bool isNull = false;
};

class Result {
 public:
  explicit Result(PGresult* result) : result_(result, PQclear) {}
  bool ok() const;
  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  bool isNull(int row, int col) const { return PQgetisnull(result_.get(), row, col) != 0; }
  std::string text(int row, int col) const;
  int64_t integer(int row, int col) const;
  bool boolean(int row, int col) const { return text(row, col) == "t"; }
  std::string_view bytes(int row, int col) const;
  // Five characters, empty when the server sent none (a broken connection).
  std::string sqlstate() const;
  // The server's own sentence, for an administrator's terminal.
  std::string message() const;

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

// Why a connection could not be made, as the account status needs it.
enum class ConnectFailure { unreachable, loginNotPermitted, credentialsRejected };

// The keywords of a connection text; nothing when it cannot be parsed.
std::optional<std::vector<std::pair<std::string, std::string>>> parseConninfo(const std::string& conninfo);

class Connection {
 public:
  // Later keywords override earlier ones of the same name.
  static std::unique_ptr<Connection> open(const std::vector<std::pair<std::string, std::string>>& keywords,
                                          ConnectFailure* failure);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result exec(const char* sql, const std::vector<Param>& params = {}, bool binaryResult = false);
  // Several statements of a fixed text that carries no values (the schema).
  Result execScript(const char* sql) { return Result(PQexec(conn_, sql)); }
  bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
  int backendPid() const { return PQbackendPID(conn_); }
  // Counts notifications that arrived from other sessions since the last call.
  int takeNotifications();
  // The cloud error for a failed statement on this connection.
  CloudError errorOf(const Result& result) const;

 private:
  explicit Connection(PGconn* conn) : conn_(conn) {}
  PGconn* conn_;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Connection& conn, const char* begin = "BEGIN");
  ~Transaction();
  bool ok() const { return begun_.ok(); }
  const Result& beginResult() const { return begun_; }
  Result commit();

 private:
  Connection& conn_;
  Result begun_;
  bool open_;
};

}  // namespace cloud::pg
