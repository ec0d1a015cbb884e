// The device-process cases on PostgreSQL: the private cluster of the test
// services, each device logging in as its user over the cluster's socket.
// Every test uses a container of its own, since the cluster outlives it.

#include "modules/quenlow-sync/cloud/postgres_database.h"
#include "tests/quenlow-sync/device_processes.h"
#include "tests/quenlow-sync/pg_test_env.h"

namespace synctest {
namespace {

class PostgresBackend : public CloudBackend {
 public:
  PostgresBackend(PgTestServer server, std::unique_ptr<cloud::PostgresAdmin> admin)
      : CloudBackend(uniqueContainer()), server_(std::move(server)), admin_(std::move(admin)) {}
  std::string accountFile(const std::string& user) const override {
    return nlohmann::json({{"backend", "postgres"}, {"conninfo", server_.conninfo(user)}, {"containers", {container()}}})
        .dump();
  }
  std::shared_ptr<cloud::Database> database(const std::string& user) override {
    return cloud::PostgresDatabase::open(server_.conninfo(user), container());
  }
  bool resetZone(const std::string& user, const std::string& zone) override {
    return !admin_->deleteZone(user, container(), zone, cloud::ZoneDeletionReason::encryptedDataReset);
  }

 private:
  PgTestServer server_;
  std::unique_ptr<cloud::PostgresAdmin> admin_;
};

std::unique_ptr<CloudBackend> postgresBackend(const std::filesystem::path&) {
  auto server = PgTestServer::fromEnvironment();
  if (!server) return nullptr;
  auto admin = server->admin();
  if (!admin) {
    ADD_FAILURE() << "the PostgreSQL test cluster is set but refuses the administrator";
    return nullptr;
  }
  return std::make_unique<PostgresBackend>(*server, std::move(admin));
}

INSTANTIATE_TEST_SUITE_P(Postgres, TwoDevices, ::testing::Values(BackendParam{"PostgreSQL", postgresBackend}),
                         [](const auto&) { return "Postgres"; });

}  // namespace
}  // namespace synctest
