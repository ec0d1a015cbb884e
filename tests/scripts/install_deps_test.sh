#!/usr/bin/env bash
# Runs scripts/install-deps against shims of the package tools and checks the
# exact commands it runs and its exit status: as root, as a user with sudo and
# as a user without it, with and without missing packages.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# $1: the uid the id shim answers, $2: "sudo" or "nosudo", $3: the missing
# packages (space-separated), $4: exit status of "apt-get install".
make_shims() {
  local bin=$work/bin
  rm -rf "$bin" && mkdir -p "$bin"
  ln -s "$(command -v grep)" "$bin/grep"
  ln -s "$(command -v env)" "$bin/env"
  cat >"$bin/id" <<SH
#!$BASH
[ "\$1" = -u ] && echo $1
SH
  cat >"$bin/dpkg-query" <<SH
#!$BASH
pkg=\${!#}
for m in $3; do [ "\$m" = "\$pkg" ] && { echo "dpkg-query: no packages found matching \$pkg" >&2; exit 1; }; done
printf 'install ok installed'
SH
  cat >"$bin/apt-get" <<SH
#!$BASH
echo "apt-get \$* [DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-}]" >>"$work/log"
[ "\$1" = install ] && exit $4
exit 0
SH
  if [ "$2" = sudo ]; then
    cat >"$bin/sudo" <<SH
#!$BASH
echo "sudo \$*" >>"$work/log"
exec "\$@"
SH
  fi
  chmod +x "$bin"/*
}

failures=0
# name | uid | sudo | missing | apt-get install status | expected status | expected log
check() {
  local name=$1 uid=$2 sudo=$3 missing=$4 install_status=$5 want_status=$6 want_log=$7
  make_shims "$uid" "$sudo" "$missing" "$install_status"
  : >"$work/log"
  PATH=$work/bin "$BASH" "$script" >"$work/out" 2>"$work/err"
  local status=$?
  local log
  log=$(cat "$work/log")
  if [ "$status" -ne "$want_status" ] || [ "$log" != "$want_log" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  log:  $(tr '\n' '|' <<<"$log")"
    echo "  want: $(tr '\n' '|' <<<"$want_log")"
    echo "  stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

env_cmd="env DEBIAN_FRONTEND=noninteractive"
update="apt-get update -q [DEBIAN_FRONTEND=noninteractive]"
install="apt-get install -y -q --no-install-recommends cmake sox [DEBIAN_FRONTEND=noninteractive]"

check "root, nothing missing"       0    nosudo ""          0   0 ""
check "root, two missing"           0    nosudo "cmake sox" 0   0 "$update
$install"
check "root with sudo present"      0    sudo   "cmake sox" 0   0 "$update
$install"
check "user with sudo, two missing" 1000 sudo   "cmake sox" 0   0 "sudo $env_cmd apt-get update -q
$update
sudo $env_cmd apt-get install -y -q --no-install-recommends cmake sox
$install"
check "user with sudo, nothing missing" 1000 sudo "" 0 0 ""
check "user without sudo, nothing missing" 1000 nosudo "" 0 0 ""
check "user without sudo, two missing" 1000 nosudo "cmake sox" 0 1 ""
check "install fails"               0    nosudo "sox"       100 100 "$update
apt-get install -y -q --no-install-recommends sox [DEBIAN_FRONTEND=noninteractive]"

# Without root or sudo the message names the packages and the way out.
make_shims 1000 nosudo "cmake sox" 0
PATH=$work/bin "$BASH" "$script" 2>"$work/err"
if ! grep -q 'cmake sox' "$work/err" || ! grep -q 'as root, or install sudo' "$work/err"; then
  echo "FAIL no-sudo message: $(cat "$work/err")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
