#!/usr/bin/env bash
# The include and log checks of scripts/check-layout: they pass on the source tree and fail,
# naming the line, once a copy of the tree gains an upward include, a header include cycle, a
# folder outside the order, or a V/D log line that builds its text before the level test.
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
# `mode` is --includes unless the case sets it.
mode=--includes
expect() {
  local want="$1" text="${2:-}" output
  output="$("$check" "$mode" "$work" 2>&1)"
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
  HeaderIncludeCycleFails)
    printf '#include "core/TimeSpan.h"\n' >> "$work/src/core/TimeStamp.h"
    expect 1 "header include cycle: src/core/TimeSpan.h:5 includes core/TimeStamp.h, src/core/TimeStamp.h:"
    ;;
  HeaderIncludeCycleThroughThreeHeadersFails)
    printf '#include "core/TimeSpan.h"\n' >> "$work/src/core/Clock.h"
    printf '#include "core/Clock.h"\n' >> "$work/src/core/TimeStamp.h"
    expect 1 "header include cycle: src/core/Clock.h:"
    expect 1 "includes core/TimeSpan.h, src/core/TimeSpan.h:5 includes core/TimeStamp.h, src/core/TimeStamp.h:"
    ;;
  SourcesIncludingEachOthersHeadersPass)
    # Two classes whose sources use each other form no header cycle.
    printf '#include "core/TimeSpan.h"\n' >> "$work/src/core/TimeStamp.cpp"
    printf '#include "core/Clock.h"\n' >> "$work/src/core/TimeStamp.cpp"
    printf '#include "core/TimeStamp.h"\n' >> "$work/src/core/Clock.cpp"
    expect 0
    ;;
  LazyLogsPass)
    mode=--logs
    printf 'void F() { VELK_LOG_D("T", "x" + Text()); LoggerLog::E("T", "e"); }\n' \
      >> "$work/src/polling/ChannelWorker.cpp"
    expect 0
    ;;
  EagerDebugLogFails)
    mode=--logs
    printf 'void F() { LoggerLog::D("T", "x" + Text()); }\n' >> "$work/src/core/Clock.cpp"
    expect 1 "use VELK_LOG_V/VELK_LOG_D: src/core/Clock.cpp:"
    ;;
  LevelAsTextFails)
    mode=--logs
    printf 'void F(Dev& d) { d.Log("Debug", "", "x" + Text()); }\n' \
      >> "$work/src/polling/ChannelWorker.cpp"
    printf 'void Dev::Log(const std::string& level, const std::string& text) {}\n' \
      >> "$work/src/polling/LoggingManager.cpp"
    expect 1 "level given as a text; use VELK_LOG_V/VELK_LOG_D or LoggerLog::I..F: src/polling/ChannelWorker.cpp:"
    expect 1 "src/polling/LoggingManager.cpp:"
    ;;
  *)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
