// The admin tool as an administrator runs it: usage errors and exit codes,
// and that each command changes what a user's session then meets.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/quenlow-sync/cloud/postgres_database.h"
#include "modules/quenlow-sync/cloud/sqlite_database.h"
#include "tests/quenlow-sync/pg_test_env.h"
#include "tests/quenlow-sync/sync_fixture.h"

// Passed to posix_spawn so the tool gets this process's environment.
extern char** environ;

namespace {

// status stays -1 unless the tool ran and exited normally.
struct Run {
  int status = -1;
  std::string errors;
};

// Spawns the admin binary with stderr sent into a pipe, reads the pipe to end of file, then waits
// for the exit code.
Run runTool(std::vector<std::string> args) {
  args.insert(args.begin(), ARBELUNE_CLOUD_ADMIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC keeps the child from inheriting the read end; dup2 onto fd 2 clears the flag on the
  // copy it needs.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Run run;
  char buf[4096];
  // Reading to EOF before waitpid keeps a chatty child from blocking on a full pipe; EOF comes
  // because the parent closed its write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.errors.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int raw = 0;
  // A signal death leaves status at -1.
  if (spawned == 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
  return run;
}

// Copies the backend arguments and appends the command.
std::vector<std::string> with(std::vector<std::string> store, std::initializer_list<std::string> more) {
  store.insert(store.end(), more);
  return store;
}

// Saves one record whose payload is payloadBytes 'x's; returns the batch error's code, else the
// record's own code, else 0.
int saveCode(cloud::Database& db, const std::string& name, size_t payloadBytes = 10) {
  cloud::Record r("songs", {name, "Arbelune"});
  r.set("payload", std::string(payloadBytes, 'x'));
  auto out = db.modifyRecords("Arbelune", {r});
  if (!out.value) return out.error->code;
  return out.value->at(0).error ? out.value->at(0).error->code : 0;
}

// Every command on one backend, each checked through alice's own session.
void exerciseCommands(const std::vector<std::string>& store, cloud::Database& alice, const std::string& container) {
  // The zone must exist before the commands act on it.
  ASSERT_FALSE(alice.saveZone("Arbelune"));
  // A 10-byte quota rejects the 100-byte payload; "none" lifts it.
  EXPECT_EQ(runTool(with(store, {"set-quota", "alice", "10"})).status, 0);
  EXPECT_EQ(saveCode(alice, "songs_1", 100), cloud::kQuotaExceeded);
  EXPECT_EQ(runTool(with(store, {"set-quota", "alice", "none"})).status, 0);
  EXPECT_EQ(saveCode(alice, "songs_1", 100), 0);

  EXPECT_EQ(runTool(with(store, {"delete-record", "alice", container, "Arbelune", "songs_1"})).status, 0);
  // Deleting the same record again exits 1 with a readable message.
  const auto gone = runTool(with(store, {"delete-record", "alice", container, "Arbelune", "songs_1"}));
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.errors.find("no such record"), std::string::npos) << gone.errors;

  // After a reset the user's next save meets kUserDeletedZone.
  EXPECT_EQ(runTool(with(store, {"delete-zone", "alice", container, "Arbelune", "reset"})).status, 0);
  EXPECT_EQ(saveCode(alice, "songs_2"), cloud::kUserDeletedZone);
  const auto missing = runTool(with(store, {"delete-zone", "alice", container, "NoSuchZone"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.errors.find("no such zone"), std::string::npos) << missing.errors;

  EXPECT_EQ(runTool(with(store, {"set-restricted", "alice", "yes"})).status, 0);
  EXPECT_EQ(alice.accountStatus(), cloud::AccountStatus::restricted);
  EXPECT_EQ(runTool(with(store, {"set-restricted", "alice", "no"})).status, 0);
  // A revoked login reads as restricted; create-user makes the account available again.
  EXPECT_EQ(runTool(with(store, {"revoke-login", "alice"})).status, 0);
  EXPECT_EQ(alice.accountStatus(), cloud::AccountStatus::restricted);
  EXPECT_EQ(runTool(with(store, {"create-user", "alice"})).status, 0);
  EXPECT_EQ(alice.accountStatus(), cloud::AccountStatus::available);
}

TEST(CloudAdminTool, MisuseIsAUsageErrorThatChangesNothing) {
  synctest::TempHome home;
  const std::string file = (home.root / "cloud.sqlite").string();
  // Usage errors exit 2, an unreachable server 3, and --help 0.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{"--sqlite", file}, 2},
      {{"--mysql", file, "create-user", "alice"}, 2},
      {{"--sqlite", file, "frobnicate", "alice"}, 2},
      {{"--sqlite", file, "create-user"}, 2},
      {{"--sqlite", file, "create-user", ""}, 2},
      {{"--sqlite", file, "set-quota", "alice", "lots"}, 2},
      {{"--sqlite", file, "set-quota", "alice", "-1"}, 2},
      {{"--sqlite", file, "set-restricted", "alice", "maybe"}, 2},
      {{"--sqlite", file, "delete-zone", "alice", "c", "Arbelune", "vanished"}, 2},
      {{"--sqlite", file, "init"}, 2},
      {{"--postgres", "host=/nonexistent-socket-dir user=postgres", "create-user", "alice"}, 3},
      {{"--postgres", "host=/nonexistent-socket-dir user=postgres password=hunter2", "create-user", "alice"}, 3},
      {{"--help"}, 0},
  };
  for (const auto& [args, status] : cases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const auto run = runTool(args);
    EXPECT_EQ(run.status, status) << run.errors;
    // The password from the connection string never reaches stderr.
    EXPECT_EQ(run.errors.find("hunter2"), std::string::npos);
  }
  // No case, even a usage error, creates the database file.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CloudAdminTool, EachCommandReachesTheSqliteStore) {
  synctest::TempHome home;
  const auto file = home.root / "cloud.sqlite";
  auto alice = cloud::SqliteDatabase::open(file, "alice", "iCloud.test");
  ASSERT_TRUE(alice);
  exerciseCommands({"--sqlite", file.string()}, *alice, "iCloud.test");
}

TEST(PostgresAdminTool, EachCommandReachesThePostgresServer) {
  auto env = synctest::PgTestServer::fromEnvironment();
  if (!env) GTEST_SKIP() << "no PostgreSQL test cluster (ARBELUNE_TEST_PG_HOST is unset)";
  ASSERT_TRUE(env->admin());
  const std::string adminConn = env->conninfo(env->adminRole);
  // init prepares the server before any user command.
  EXPECT_EQ(runTool({"--postgres", adminConn, "init"}).status, 0);
  const auto notCloud = runTool({"--postgres", adminConn, "revoke-login", env->adminRole});
  EXPECT_EQ(notCloud.status, 1);  // the administrator is no cloud user
  // A fresh container keeps this run apart from earlier ones on the same cluster.
  const auto container = synctest::uniqueContainer();
  auto alice = cloud::PostgresDatabase::open(env->conninfo("alice"), container);
  ASSERT_TRUE(alice);
  exerciseCommands({"--postgres", adminConn}, *alice, container);
}

}  // namespace
