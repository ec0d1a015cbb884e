# Sourced by scripts/test: starts the sound servers that integration tests
# need, each on a private name, and stops them by process id.
#
# Tests find the servers through ARBELUNE_TEST_JACK_SERVER and
# ARBELUNE_TEST_PULSE_SERVER and set JACK_DEFAULT_SERVER / PULSE_SERVER
# themselves, so that unit tests never reach a server by accident.
# shellcheck shell=bash

test_service_pids=()
test_service_dirs=()

# $1: server name, remaining: jackd options placed before the driver.
_start_jack_dummy() {
  local name=$1 log=$2
  shift 2
  JACK_NO_AUDIO_RESERVATION=1 jackd "$@" -n "$name" -d dummy -r 48000 -p 256 >>"$log" 2>&1 &
  local pid=$!
  if jack_wait -s "$name" -w -t 10 >/dev/null 2>&1 && kill -0 "$pid" 2>/dev/null; then
    test_service_pids+=("$pid")
    return 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

_start_test_jack() {
  local dir=$1 name="zvci-$$"
  # Real-time first (as root it is granted); without the privilege, -r runs it non-real-time.
  if _start_jack_dummy "$name" "$dir/jackd.log" || _start_jack_dummy "$name" "$dir/jackd.log" -r; then
    export ARBELUNE_TEST_JACK_SERVER="$name"
  else
    echo "test-services: the JACK dummy server did not start (see $dir/jackd.log)" >&2
    return 1
  fi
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
  local pid=$! i
  test_service_pids+=("$pid")
  for i in $(seq 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      export ARBELUNE_TEST_PULSE_SERVER="unix:$dir/native"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "test-services: the PulseAudio null-sink server did not start (see $dir/pulseaudio.log)" >&2
  return 1
}

# A private session bus for the system-wide notification tests; they set
# DBUS_SESSION_BUS_ADDRESS from ARBELUNE_TEST_DBUS_ADDRESS themselves.
_start_test_dbus() {
  local dir=$1 out
  if ! out=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1 \
      --address="unix:path=$dir/session-bus" 2>"$dir/dbus.log"); then
    echo "test-services: the private session bus did not start (see $dir/dbus.log)" >&2
    return 1
  fi
  export ARBELUNE_TEST_DBUS_ADDRESS
  ARBELUNE_TEST_DBUS_ADDRESS=$(sed -n 1p <<<"$out")
  test_service_pids+=("$(sed -n 2p <<<"$out")")
}

start_test_services() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/arbelune-services.XXXXXX")
  test_service_dirs+=("$dir")
  _start_test_jack "$dir"
  _start_test_pulse "$dir"
  _start_test_dbus "$dir"
}

stop_test_services() {
  local pid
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
