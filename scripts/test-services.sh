# Sourced by scripts/test: starts the sound servers that integration tests
# need, each on a private name, and stops them by process id.
#
# Tests find the servers through ARBELUNE_TEST_JACK_SERVER and
# ARBELUNE_TEST_PULSE_SERVER and set JACK_DEFAULT_SERVER / PULSE_SERVER
# themselves, so that unit tests never reach a server by accident.
# shellcheck shell=bash

test_service_pids=()
test_service_dirs=()
test_jack_pid=
test_jack_log=

# shellcheck source=scripts/jack-test-server.sh
source "$(dirname "${BASH_SOURCE[0]}")/jack-test-server.sh"

_start_test_jack() {
  local dir=$1 name="zvci-$$" rt
  # Real-time first (as root it is granted); without the privilege, -r runs it non-real-time.
  for rt in -R -r; do
    if jack_server_start "$name" "$dir/jackd.log" "$rt"; then
      test_jack_pid=$jack_server_pid test_jack_log="$dir/jackd.log"
      export ARBELUNE_TEST_JACK_SERVER="$name"
      return 0
    fi
    kill "$jack_server_pid" 2>/dev/null || true
    wait "$jack_server_pid" 2>/dev/null || true
  done
  echo "test-services: the JACK dummy server did not start (see $dir/jackd.log)" >&2
  return 1
}

# Waits up to 10 s for a server just started as `pid`: 0 once the command
# after it succeeds, 1 when it has not by then or the server ended first.
_await_service() {
  local pid=$1 i
  shift
  for i in $(seq 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

_pulse_answers() { PULSE_SERVER="unix:$1/native" pactl info >/dev/null 2>&1; }

# The default collection of the keyring on the private bus is open.
_keyring_unlocked() {
  DBUS_SESSION_BUS_ADDRESS="$ARBELUNE_TEST_DBUS_ADDRESS" gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/aliases/default --method org.freedesktop.DBus.Properties.Get \
    org.freedesktop.Secret.Collection Locked 2>/dev/null | grep -q false
}

_start_test_pulse() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/run"
  chmod 0700 "$dir/run"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disallow-exit \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    -L "module-null-sink sink_name=zvnull rate=48000" \
    -L module-always-sink >"$dir/pulseaudio.log" 2>&1 &
  local pid=$!
  test_service_pids+=("$pid")
  if _await_service "$pid" _pulse_answers "$dir"; then
    export ARBELUNE_TEST_PULSE_SERVER="unix:$dir/native"
    return 0
  fi
  echo "test-services: the PulseAudio null-sink server did not start (see $dir/pulseaudio.log)" >&2
  return 1
}

# A private session bus for the system-wide notification tests; they set
# DBUS_SESSION_BUS_ADDRESS from ARBELUNE_TEST_DBUS_ADDRESS themselves.
# Its own configuration names no service folders: the standard session bus
# would start any service installed on the system (a second, locked
# gnome-keyring among them) the moment a test or a readiness probe calls a
# name that nobody owns yet. On this bus only what the tests start answers.
_start_test_dbus() {
  local dir=$1 out
  cat >"$dir/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$dir/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  if ! out=$(dbus-daemon --config-file="$dir/session-bus.conf" --fork --nosyslog --print-address=1 --print-pid=1 \
      2>"$dir/dbus.log"); then
    echo "test-services: the private session bus did not start (see $dir/dbus.log)" >&2
    return 1
  fi
  export ARBELUNE_TEST_DBUS_ADDRESS
  ARBELUNE_TEST_DBUS_ADDRESS=$(sed -n 1p <<<"$out")
  test_service_pids+=("$(sed -n 2p <<<"$out")")
}

# An unlocked gnome-keyring on the private session bus: the Secret Service of
# the keychain tests, keeping its keyrings in a private folder. Unlocked at
# start (the password comes on stdin), so it never asks for a prompt.
# ARBELUNE_TEST_KEYRING says it answers.
_start_test_keyring() {
  local dir=$1 pid
  mkdir -p "$dir/keyring/data" "$dir/keyring/home" "$dir/keyring/run"
  chmod 0700 "$dir/keyring/run"
  printf 'arbelune-test' | DBUS_SESSION_BUS_ADDRESS="$ARBELUNE_TEST_DBUS_ADDRESS" HOME="$dir/keyring/home" \
    XDG_DATA_HOME="$dir/keyring/data" XDG_RUNTIME_DIR="$dir/keyring/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
  pid=$!
  test_service_pids+=("$pid")
  if _await_service "$pid" _keyring_unlocked; then
    export ARBELUNE_TEST_KEYRING=1
    return 0
  fi
  # Only the keychain tests need it; they skip without ARBELUNE_TEST_KEYRING.
  echo "test-services: the keyring did not start unlocked; the keychain tests skip (see $dir/keyring.log):" >&2
  cat "$dir/keyring.log" >&2 || true
  return 0
}

# A private PostgreSQL cluster for the cloud tests: Unix socket only (no TCP
# at all), peer authentication with an ident map that lets the user running
# the tests log in as the cluster's administrator and as the test users
# alice, bob and carol. No password exists anywhere. PostgreSQL refuses to
# run as root, so as root the cluster belongs to the "postgres" system user.
# Tests build their connection from ARBELUNE_TEST_PG_HOST (the socket
# folder), ARBELUNE_TEST_PG_PORT, ARBELUNE_TEST_PG_DATABASE and
# ARBELUNE_TEST_PG_ADMIN (the administrator role).
_start_test_postgres() {
  local bindir dir me run_as=() i pid port=5432 db=arbelune_cloud
  bindir=$(pg_config --bindir 2>/dev/null || true)
  if [ ! -x "$bindir/postgres" ]; then bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true); fi
  if [ ! -x "$bindir/postgres" ]; then
    echo "test-services: PostgreSQL server binaries not found" >&2
    return 1
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/arbelune-pg.XXXXXX")
  test_service_dirs+=("$dir")
  me=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir"
    run_as=(runuser -u postgres --)
  fi
  if ! "${run_as[@]}" "$bindir/initdb" -D "$dir/data" -U postgres -A peer -E UTF8 --locale=C >"$dir/initdb.log" 2>&1; then
    echo "test-services: initdb failed (see $dir/initdb.log)" >&2
    return 1
  fi
  mkdir -p "$dir/socket"
  [ ${#run_as[@]} -eq 0 ] || chown postgres: "$dir/socket"
  chmod 0700 "$dir/socket"
  printf 'local all all peer map=arbelune\n' >"$dir/data/pg_hba.conf"
  {
    for i in postgres alice bob carol; do printf 'arbelune %s %s\n' "$me" "$i"; done
    [ "$me" = postgres ] || printf 'arbelune postgres postgres\n'
  } >"$dir/data/pg_ident.conf"
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir/socket'
port = $port
lc_messages = 'C'
CONF
  "${run_as[@]}" "$bindir/postgres" -D "$dir/data" >"$dir/postgres.log" 2>&1 &
  pid=$!
  test_service_pids+=("$pid")
  for i in $(seq 100); do
    if "$bindir/pg_isready" -q -h "$dir/socket" -p "$port"; then
      if ! "$bindir/createdb" -h "$dir/socket" -p "$port" -U postgres "$db" 2>>"$dir/postgres.log"; then
        echo "test-services: the cloud database could not be made (see $dir/postgres.log)" >&2
        return 1
      fi
      export ARBELUNE_TEST_PG_HOST="$dir/socket" ARBELUNE_TEST_PG_PORT="$port"
      export ARBELUNE_TEST_PG_DATABASE="$db" ARBELUNE_TEST_PG_ADMIN=postgres
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test-services: the PostgreSQL cluster did not start (see $dir/postgres.log)" >&2
  return 1
}

start_test_services() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/arbelune-services.XXXXXX")
  test_service_dirs+=("$dir")
  _start_test_jack "$dir"
  _start_test_pulse "$dir"
  _start_test_dbus "$dir"
  _start_test_keyring "$dir"
  _start_test_postgres
}

stop_test_services() {
  local pid
  if [ -n "$test_jack_pid" ]; then
    jack_server_stop "$ARBELUNE_TEST_JACK_SERVER" "$test_jack_pid" "$test_jack_log"
    test_jack_pid=
  fi
  for pid in "${test_service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${test_service_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  local d
  for d in "${test_service_dirs[@]}"; do
    rm -rf "$d"
  done
  test_service_pids=()
  test_service_dirs=()
}
