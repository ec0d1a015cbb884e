// The account file as the container reads it: which backend, which user,
// and the account status the server's answer means.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "modules/quenlow-sync/cloud/container.h"
#include "tests/quenlow-sync/pg_test_env.h"
#include "tests/quenlow-sync/sync_fixture.h"

namespace {

using cloud::AccountStatus;

// The same container id goes into the account file and into Container::open.
constexpr const char* kContainer = "iCloud.test";

struct AccountCase {
  const char* name;
  std::string file;
  AccountStatus status;
  // Zero means the account must have no failure.
  int failureCode = 0;  // 0: no failure expected
};

// A postgres account file listing just this container.
std::string postgresAccount(const std::string& conninfo) {
  return nlohmann::json{{"backend", "postgres"}, {"conninfo", conninfo}, {"containers", {kContainer}}}.dump();
}

// Overwrites the one account file, opens a fresh container on it and reads the account once.
cloud::engine::AccountSnapshot accountFrom(const synctest::TempHome& home, const std::string& text) {
  const auto file = home.root / "cloud-account.json";
  home.write(file, text);
  return cloud::Container::open(kContainer, file)->currentAccount();
}

// Every case must yield no database, a failure with its own code, and a description containing
// neither the socket directory nor the password.
TEST(CloudAccount, MistypedOrUnknownSettingsNeverCountAsSignedIn) {
  synctest::TempHome home;
  const std::string path = (home.root / "cloud.sqlite").string();
  const std::vector<AccountCase> cases = {
      {"user is a number", R"({"backend":"sqlite","path":")" + path + R"(","user":5,"containers":["iCloud.test"]})",
       AccountStatus::noAccount, cloud::kNotAuthenticated},
      {"containers is a text",
       R"({"backend":"sqlite","path":")" + path + R"(","user":"alice","containers":"iCloud.test"})",
       AccountStatus::couldNotDetermine, cloud::kBadContainer},
      {"unknown backend", R"({"backend":"ftp","user":"alice","containers":["iCloud.test"]})",
       AccountStatus::couldNotDetermine, cloud::kNetworkUnavailable},
      {"postgres without a role", R"({"backend":"postgres","conninfo":"dbname=x","containers":["iCloud.test"]})",
       AccountStatus::noAccount, cloud::kNotAuthenticated},
      {"postgres with a password in the file",
       R"({"backend":"postgres","conninfo":"dbname=x user=alice password=secret","containers":["iCloud.test"]})",
       AccountStatus::couldNotDetermine, cloud::kNetworkUnavailable},
      {"postgres with an unparsable connection",
       R"({"backend":"postgres","conninfo":"user='alice","containers":["iCloud.test"]})",
       AccountStatus::couldNotDetermine, cloud::kNetworkUnavailable},
      {"postgres server unreachable",
       R"({"backend":"postgres","conninfo":"host=/nonexistent-socket-dir user=alice","containers":["iCloud.test"]})",
       AccountStatus::couldNotDetermine, cloud::kNetworkFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same file and opens a new container.
    const auto account = accountFrom(home, c.file);
    EXPECT_EQ(account.status, c.status);
    EXPECT_FALSE(account.database);
    ASSERT_TRUE(account.failure);
    EXPECT_EQ(account.failure->code, c.failureCode);
    // Connection text from the file must not surface in the description.
    EXPECT_EQ(account.failure->description.find("nonexistent"), std::string::npos);
    EXPECT_EQ(account.failure->description.find("secret"), std::string::npos);
  }
}

// A FIFO or a folder where the account file belongs is read as no account,
// at once, instead of waiting for a writer.
TEST(CloudAccount, AnAccountPathThatIsNoFileMeansNoAccount) {
  synctest::TempHome home;
  const auto fifo = home.root / "fifo-account.json";
  // A FIFO that nobody writes to; reading it would block.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The temp root is a directory, the second non-file.
  for (const auto& file : {fifo, home.root}) {
    SCOPED_TRACE(file.string());
    const auto account = cloud::Container::open(kContainer, file)->currentAccount();
    EXPECT_EQ(account.status, AccountStatus::noAccount);
    ASSERT_TRUE(account.failure);
    EXPECT_EQ(account.failure->code, cloud::kNotAuthenticated);
  }
}

struct PostgresAccountCase {
  const char* name;
  const char* user;
  // Changes the server side after a first, working look-up.
  std::function<void(cloud::CloudAdmin&)> change;
  AccountStatus status;
  int failureCode;
};

TEST(PostgresAccount, TheServersAnswerBecomesTheAccountStatus) {
  auto env = synctest::PgTestServer::fromEnvironment();
  if (!env) GTEST_SKIP() << "no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)";
  auto admin = env->admin();
  ASSERT_TRUE(admin);
  // The admin calls return an empty result on success, hence EXPECT_FALSE.
  const std::vector<PostgresAccountCase> cases = {
      {"signed in", "alice", [](auto&) {}, AccountStatus::available, 0},
      {"login revoked while signed in", "carol", [](auto& a) { EXPECT_FALSE(a.revokeLogin("carol")); },
       AccountStatus::restricted, cloud::kNotAuthenticated},
      {"marked restricted", "bob", [](auto& a) { EXPECT_FALSE(a.setRestricted("bob", true)); },
       AccountStatus::restricted, cloud::kNotAuthenticated},
  };
  synctest::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = home.root / "cloud-account.json";
    home.write(file, postgresAccount(env->conninfo(c.user)));
    auto container = cloud::Container::open(kContainer, file);
    // The first look-up must succeed, so the later status comes from the change alone.
    ASSERT_EQ(container->currentAccount().status, AccountStatus::available);
    c.change(*admin);
    const auto account = container->currentAccount();
    EXPECT_EQ(account.status, c.status);
    EXPECT_EQ(account.userId, c.user);
    // A database handle comes only with an available account.
    EXPECT_EQ(bool(account.database), c.status == AccountStatus::available);
    EXPECT_EQ(account.failure ? account.failure->code : 0, c.failureCode);
  }
  // Carol and bob are restored so later runs find the same server state.
  admin->createUser("carol");
  admin->setRestricted("bob", false);

  // A role the socket's peer check does not map to: the login is refused.
  const auto refused = accountFrom(home, postgresAccount(env->conninfo("dave")));
  // A login the server refuses reads as temporarily unavailable, not as no account.
  EXPECT_EQ(refused.status, AccountStatus::temporarilyUnavailable);
}

}  // namespace
