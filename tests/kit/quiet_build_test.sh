#!/usr/bin/env bash
# scripts/run's build step on a tree where nothing changed: it must build
# nothing and print nothing (no make chatter for the targets up to date).
#   quiet_build_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1" build="$2"
out="$(TAVRIN_NO_INSTALL=1 TAVRIN_BUILD_DIR="$build" TAVRIN_JOBS=2 \
       "$src/scripts/build" --target TavrinComp --target flowctl --target tavrin_naming_guard 2>&1)"
rc=$?
if [ "$rc" -ne 0 ]; then
  printf 'scripts/build failed (exit %s):\n%s\n' "$rc" "$out"
  exit 1
fi
if [ -n "$out" ]; then
  printf 'scripts/build printed %s lines with nothing to build:\n%s\n' "$(printf '%s\n' "$out" | wc -l)" "$out"
  exit 1
fi
# What goes wrong still shows, with the build's status.
out="$(TAVRIN_NO_INSTALL=1 TAVRIN_BUILD_DIR="$build" TAVRIN_JOBS=2 \
       "$src/scripts/build" --target tavrin_no_such_target 2>&1)"
rc=$?
if [ "$rc" -eq 0 ] || [[ "$out" != *tavrin_no_such_target* ]]; then
  printf 'a failing build gave exit %s and said:\n%s\n' "$rc" "$out"
  exit 1
fi
echo "quiet with nothing to do; a failure shows"
