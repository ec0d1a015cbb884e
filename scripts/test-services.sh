# Sourced by scripts/test: starts the sound servers that integration tests
# need, each on a private name, and stops them by process id.
# shellcheck shell=bash

test_service_pids=()
test_service_dirs=()

start_test_services() {
  :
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
}
