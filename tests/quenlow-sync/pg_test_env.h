#pragma once
// The private PostgreSQL cluster that scripts/test-services.sh starts, as a
// test sees it: connection texts for the administrator and the test users
// (peer authentication over the cluster's socket, no password), and a
// container id of the test's own so runs never see each other's data.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "modules/quenlow-sync/cloud/postgres_admin.h"

namespace synctest {

struct PgTestServer {
  // Nothing when the cluster is not running (the variables are unset).
  static std::optional<PgTestServer> fromEnvironment() {
    const char* host = std::getenv("ARBELUNE_TEST_PG_HOST");
    if (!host || !*host) return std::nullopt;
    auto env = [](const char* name, const char* fallback) {
      const char* v = std::getenv(name);
      return std::string(v && *v ? v : fallback);
    };
    return PgTestServer{host, env("ARBELUNE_TEST_PG_PORT", "5432"), env("ARBELUNE_TEST_PG_DATABASE", "arbelune_cloud"),
                        env("ARBELUNE_TEST_PG_ADMIN", "postgres")};
  }

  std::string conninfo(const std::string& user) const {
    return "host=" + quoted(host) + " port=" + quoted(port) + " dbname=" + quoted(database) + " user=" + quoted(user);
  }

  // Connected as the administrator, with the schema and the test users in place.
  std::unique_ptr<cloud::PostgresAdmin> admin() const {
    auto a = cloud::PostgresAdmin::connect(conninfo(adminRole));
    if (!a || a->install()) return nullptr;
    for (const char* user : {"alice", "bob", "carol"}) {
      if (a->createUser(user) || a->setRestricted(user, false) || a->setQuota(user, std::nullopt)) return nullptr;
    }
    return a;
  }

  static std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  std::string host, port, database, adminRole;
};

inline std::string uniqueContainer() {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "iCloud.test." + std::to_string(getpid()) + "." + std::to_string(now) + "." + std::to_string(++counter);
}

}  // namespace synctest
