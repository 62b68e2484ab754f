#!/usr/bin/env bash
# The layer-order check of scripts/check-layout: it passes on the source tree and fails, naming
# the line, once a copy of the tree gains an upward include or a folder outside the order.
# Usage: CheckLayoutTest.sh SOURCE_DIR CASE
set -uo pipefail
source_dir="$1"
case_name="$2"
check="$source_dir/scripts/check-layout"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/src" "$work/src"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the check on the copy; expects `want` (0 or 1) and, on failure, `text` in its report.
expect() {
  local want="$1" text="${2:-}" output
  output="$("$check" --includes "$work" 2>&1)"
  local got=$?
  [ "$got" -eq "$want" ] || fail "exit $got, expected $want: $output"
  if [ -n "$text" ] && [[ "$output" != *"$text"* ]]; then
    fail "report lacks '$text': $output"
  fi
}

case "$case_name" in
  TreeFollowsTheOrder)
    expect 0
    ;;
  UpwardIncludeFails)
    # server stands below outputcontrol.
    printf '#include "outputcontrol/OfsSendNodCountManager.h"\n' >> "$work/src/server/SummaryManager.cpp"
    expect 1 "server includes outputcontrol, a layer above it: src/server/SummaryManager.cpp:"
    ;;
  UpwardIncludeWithSpacesFails)
    printf '  #  include "app/LoggerManager.h"\n' >> "$work/src/core/Clock.h"
    expect 1 "core includes app, a layer above it: src/core/Clock.h:"
    ;;
  IncludesOfOwnAndLowerFoldersPass)
    printf '#include "polling/LoggingManager.h"\n#include "core/Clock.h"\n' \
      >> "$work/src/polling/ChannelWorker.cpp"
    expect 0
    ;;
  FolderOutsideTheOrderFails)
    mkdir "$work/src/gateway"
    printf '#pragma once\n' > "$work/src/gateway/Gateway.h"
    expect 1 "src/gateway/ has no place in the layer order"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
