// arbelune-cloud-admin: what only the server side of the cloud can do, for
// either backend. Exit status: 0 done, 1 refused by the server, 2 usage,
// 3 the store cannot be reached.

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/quenlow-sync/cloud/postgres_admin.h"
#include "modules/quenlow-sync/cloud/sqlite_admin.h"

namespace {

// The exit statuses the usage text promises.
constexpr int kDone = 0, kRefused = 1, kUsage = 2, kUnreachable = 3;

constexpr const char* kUsageText = R"(usage: arbelune-cloud-admin (--sqlite FILE | --postgres CONNINFO) COMMAND [ARGS...]

commands:
  init                                    install or update the schema (PostgreSQL only)
  create-user USER                        make a cloud user, or let one log in again
  revoke-login USER                       stop the user logging in, at once
  set-restricted USER yes|no              mark the account restricted, or not
  set-quota USER BYTES|none               limit the bytes of the user's stored records
  delete-zone USER CONTAINER ZONE [deleted|purged|reset]
                                          lose a zone as the service can (default: deleted)
  delete-record USER CONTAINER ZONE NAME  delete a record for good

CONNINFO is a libpq connection text without a password, e.g.
  "host=/run/postgresql dbname=arbelune user=postgres"
exit status: 0 done, 1 refused by the server, 2 usage, 3 the store cannot be reached
)";

using Args = std::vector<std::string>;

// The allowed argument counts and the call a command makes.
struct Command {
  size_t minArgs, maxArgs;
  std::function<cloud::AdminFailure(cloud::CloudAdmin&, const Args&)> run;
};

int usage(const std::string& problem) {
  std::fprintf(stderr, "arbelune-cloud-admin: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

// The outer optional is empty when the text cannot be read, and the inner one when it is "none",
// meaning no limit. Example: "100" gives a limit of 100, "none" gives no limit, and "-5" or "10k"
// gives nothing.
std::optional<std::optional<int64_t>> parseQuota(const std::string& text) {
  if (text == "none") return std::optional<int64_t>();
  int64_t bytes = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (ec != std::errc() || end != text.data() + text.size() || bytes < 0) return std::nullopt;
  return std::optional<int64_t>(bytes);
}

std::optional<cloud::ZoneDeletionReason> parseReason(const std::string& text) {
  if (text == "deleted") return cloud::ZoneDeletionReason::deleted;
  if (text == "purged") return cloud::ZoneDeletionReason::purged;
  if (text == "reset") return cloud::ZoneDeletionReason::encryptedDataReset;
  return std::nullopt;
}

const std::map<std::string, Command>& commands() {
  using cloud::CloudAdmin;
  // set-quota and delete-zone dereference their parse results without checking, because badValue
  // has rejected bad values before any command runs.
  static const std::map<std::string, Command> table = {
      {"create-user", {1, 1, [](CloudAdmin& a, const Args& x) { return a.createUser(x[0]); }}},
      {"revoke-login", {1, 1, [](CloudAdmin& a, const Args& x) { return a.revokeLogin(x[0]); }}},
      {"set-restricted", {2, 2, [](CloudAdmin& a, const Args& x) { return a.setRestricted(x[0], x[1] == "yes"); }}},
      {"set-quota", {2, 2, [](CloudAdmin& a, const Args& x) { return a.setQuota(x[0], *parseQuota(x[1])); }}},
      {"delete-zone",
       {3, 4,
        [](CloudAdmin& a, const Args& x) {
          // Without a fourth argument the reason is "deleted".
          return a.deleteZone(x[0], x[1], x[2], *parseReason(x.size() > 3 ? x[3] : "deleted"));
        }}},
      {"delete-record", {4, 4, [](CloudAdmin& a, const Args& x) { return a.deleteRecord(x[0], x[1], x[2], x[3]); }}},
  };
  return table;
}

// Values the commands would otherwise misread.
std::optional<std::string> badValue(const std::string& name, const Args& args) {
  // This runs only after the argument count has been checked, so args[1] and args[3] exist where
  // they are read.
  if (name == "set-restricted" && args[1] != "yes" && args[1] != "no") return "set-restricted wants yes or no";
  if (name == "set-quota" && !parseQuota(args[1])) return "set-quota wants a byte count or none";
  if (name == "delete-zone" && args.size() > 3 && !parseReason(args[3])) return "the reason is deleted, purged or reset";
  for (const auto& a : args) {
    if (a.empty()) return "arguments may not be empty";
  }
  return std::nullopt;
}

}  // namespace

// Arguments are checked fully before any store is opened, so a usage error never touches the
// store.
int main(int argc, char** argv) {
  const Args all(argv + 1, argv + argc);
  if (all.size() == 1 && (all[0] == "--help" || all[0] == "-h")) {
    std::fputs(kUsageText, stdout);
    return kDone;
  }
  // At least a store flag, its value and a command are needed.
  if (all.size() < 3 || (all[0] != "--sqlite" && all[0] != "--postgres")) return usage("a store and a command are needed");
  const bool postgres = all[0] == "--postgres";
  const std::string& store = all[1];
  const std::string& name = all[2];
  const Args args(all.begin() + 3, all.end());

  const auto command = commands().find(name);
  // init is not in the table and takes no arguments; every other name must be in the table.
  if (name == "init" ? !args.empty() : command == commands().end()) return usage("unknown command or arguments: " + name);
  if (name == "init" && !postgres) return usage("init is for PostgreSQL; the SQLite store makes itself");
  if (name != "init") {
    if (args.size() < command->second.minArgs || args.size() > command->second.maxArgs) {
      return usage("wrong number of arguments for " + name);
    }
    if (auto bad = badValue(name, args)) return usage(*bad);
  }

  // pgAdmin stays beside admin because only PostgresAdmin has install(), and init is reached only
  // with --postgres, so pgAdmin is set whenever it is used.
  std::unique_ptr<cloud::CloudAdmin> admin;
  cloud::PostgresAdmin* pgAdmin = nullptr;
  if (postgres) {
    std::string error;
    auto connected = cloud::PostgresAdmin::connect(store, &error);
    if (!connected) {
      std::fprintf(stderr, "arbelune-cloud-admin: %s\n", error.c_str());
      return kUnreachable;
    }
    pgAdmin = connected.get();
    admin = std::move(connected);
  } else {
    // The SQLite store has no connect step here, so kUnreachable comes only from PostgreSQL.
    admin = std::make_unique<cloud::SqliteAdmin>(store);
  }
  const auto failure = name == "init" ? pgAdmin->install() : command->second.run(*admin, args);
  if (failure) {
    std::fprintf(stderr, "arbelune-cloud-admin: %s: %s\n", name.c_str(), failure->c_str());
    return kRefused;
  }
  return kDone;
}
