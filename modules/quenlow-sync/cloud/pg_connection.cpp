/*
 * Wraps libpq. Connection::open connects from keyword pairs such as parseConninfo yields. exec
 * runs one parameterised statement into a Result that frees itself, and errorOf maps a failed
 * Result's SQLSTATE to a cloud error code. Transaction sends its begin text when built and a
 * ROLLBACK when destroyed, unless commit ran first. takeNotifications counts notifications sent by
 * other sessions.
 */
#include "modules/quenlow-sync/cloud/pg_connection.h"

#include <cstdlib>

namespace cloud::pg {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// libpq reports connection failures as text only; these are the server's
// fixed sentences for the cases the account status tells apart.
ConnectFailure classify(std::string_view message) {
  // This is checked before the general authentication sentence; any other text, including the
  // empty one given when there is no connection object, counts as unreachable.
  if (message.find("is not permitted to log in") != std::string_view::npos) return ConnectFailure::loginNotPermitted;
  if (message.find("authentication failed") != std::string_view::npos) return ConnectFailure::credentialsRejected;
  return ConnectFailure::unreachable;
}

}  // namespace

bool Result::ok() const {
  // A null result, which libpq can hand back when the connection is lost, is never ok.
  if (!result_) return false;
  const auto status = PQresultStatus(result_.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string Result::text(int row, int col) const {
  // The reported length is used, so bytes after an embedded zero in a binary result are kept.
  return std::string(PQgetvalue(result_.get(), row, col), static_cast<size_t>(PQgetlength(result_.get(), row, col)));
}

// There is no end check: text that is not a number reads as 0.
int64_t Result::integer(int row, int col) const { return std::strtoll(PQgetvalue(result_.get(), row, col), nullptr, 10); }

std::string_view Result::bytes(int row, int col) const {
  // The view points into the PGresult and is valid only while this Result lives.
  return {PQgetvalue(result_.get(), row, col), static_cast<size_t>(PQgetlength(result_.get(), row, col))};
}

std::string Result::sqlstate() const {
  const char* state = result_ ? PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE) : nullptr;
  return state ? state : "";
}

std::string Result::message() const {
  const char* text = result_ ? PQresultErrorField(result_.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return text ? text : "the connection to the server was lost";
}

std::optional<std::vector<std::pair<std::string, std::string>>> parseConninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    // The error text is allocated by libpq and freed here.
    PQfreemem(error);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> keywords;
  // libpq ends the option array with a null keyword; options with no value are dropped, so only
  // the keywords actually given come back.
  for (const PQconninfoOption* o = options; o->keyword; ++o) {
    if (o->val) keywords.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(options);
  return keywords;
}

std::unique_ptr<Connection> Connection::open(const std::vector<std::pair<std::string, std::string>>& keywords,
                                             ConnectFailure* failure) {
  std::vector<const char*> names, values;
  for (const auto& [k, v] : keywords) {
    names.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  // PQconnectdbParams needs both arrays null-terminated; expand_dbname 0 keeps a dbname value from
  // being read as a connection text in its own right.
  names.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(names.data(), values.data(), 0);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    if (failure) *failure = classify(conn ? PQerrorMessage(conn) : "");
    PQfinish(conn);
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() { PQfinish(conn_); }

Result Connection::exec(const char* sql, const std::vector<Param>& params, bool binaryResult) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : params) {
    // A null parameter passes a null pointer; lengths and formats matter only for binary
    // parameters (format 1).
    values.push_back(p.isNull ? nullptr : p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  return Result(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                             formats.data(), binaryResult ? 1 : 0));
}

int Connection::takeNotifications() {
  int count = 0;
  // A failed read counts as no notifications.
  if (PQconsumeInput(conn_) == 0) return 0;
  const int self = PQbackendPID(conn_);
  while (PGnotify* n = PQnotifies(conn_)) {
    // Notifications raised by this session's own backend are not counted.
    if (n->be_pid != self) ++count;
    PQfreemem(n);
  }
  return count;
}

CloudError Connection::errorOf(const Result& result) const {
  const std::string state = result.sqlstate();
  // A broken connection, class 08 (connection exception) or a state beginning 57P0 (server
  // shutting down or not accepting connections) is a network failure; these are checked first.
  if (!healthy() || startsWith(state, "57P0") || startsWith(state, "08")) {
    return {kNetworkFailure, "the connection to the cloud server was lost", nullptr};
  }
  // Class 53 (insufficient resources) reads as service unavailable.
  if (state == "57P03" || startsWith(state, "53")) return {kServiceUnavailable, "the cloud server is busy", nullptr};
  // Serialization failure, deadlock and lock-not-available are passing conflicts, reported as a
  // busy zone.
  if (state == "40001" || state == "40P01" || state == "55P03") return {kZoneBusy, "the cloud zone is busy", nullptr};
  // Class 28 is invalid authorization.
  if (startsWith(state, "28")) return {kNotAuthenticated, "the cloud server did not accept the login", nullptr};
  return {kServerRejectedRequest, "the cloud server rejected the request (" + state + ")", nullptr};
}

Transaction::Transaction(Connection& conn, const char* begin) : conn_(conn), begun_(conn.exec(begin)) {
  // A failed begin leaves the transaction closed, so the destructor sends no ROLLBACK.
  open_ = begun_.ok();
}

Transaction::~Transaction() {
  // No ROLLBACK is sent over a broken connection.
  if (open_ && conn_.healthy()) conn_.exec("ROLLBACK");
}

Result Transaction::commit() {
  // Cleared before COMMIT, so a failed commit is not followed by a ROLLBACK from the destructor.
  open_ = false;
  return conn_.exec("COMMIT");
}

}  // namespace cloud::pg
