#!/usr/bin/env bash
# Instructions of one -saveUser run against one -version run of the same program, counted by
# valgrind's callgrind (user-space instructions of the whole process, loader included). The
# -saveUser run is measured on an existing store (the usual case) and on a first run that
# creates the store. Target: the steady-state -saveUser run costs at most 1.5 times -version.
#
#   bench/settings_run_cost.sh [path/to/ridaviz]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/bin/ridaviz}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
mkdir -p "$temp/home" "$temp/data" "$temp/config"
export HOME="$temp/home" XDG_DATA_HOME="$temp/data" RIDAVIZ_CONFIG_DIR="$temp/config"
unset RIDAVIZ_TRACE VBX_LIBRARY_PATH

instructions() {
  local out="$temp/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$binary" "$@" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
}

version=$(instructions -version)
first=$(instructions -saveUser -d 10.0.0.1 -u admin -p secret)
steady=$(instructions -saveUser -d 10.0.0.2 -u admin -p secret)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '%-34s %12s instructions\n' "-version" "$version"
printf '%-34s %12s instructions  %s x -version\n' "-saveUser (store exists)" "$steady" "$(ratio "$steady" "$version")"
printf '%-34s %12s instructions  %s x -version\n' "-saveUser (first run, new store)" "$first" "$(ratio "$first" "$version")"
