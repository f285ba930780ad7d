#!/bin/bash
# flowctl's bash completion and manual page against the tool itself:
#   flowctl_completion_test.sh FLOWCTL COMPLETION_SCRIPT MANPAGE
# The script must parse; its own command list (used when the tool cannot
# be run) must hold every command the tool's help lists, and completing
# against the tool must offer exactly those; the manual page must have a
# section for each.
set -u
tool=$1
script=$2
manpage=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash -n "$script" || fail "bash -n $script"

commands=$("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
[ -n "$commands" ] || fail "no commands in flowctl --help"

complete_words() {  # TOOL WORD...: what completing the last word offers
  local tool=$1
  shift
  bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
           COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}; _flowctl;
           printf "%s\n" "${COMPREPLY[@]}"' "$script" "$tool" "$@" | sort
}

offered=$(complete_words "$tool" "")
[ "$offered" = "$(printf '%s\n' $commands | sort)" ] ||
  fail "commands offered: $(echo $offered); the help lists: $(echo $commands)"

fallback=$(complete_words /nonexistent/flowctl "")
for c in $commands; do
  printf '%s\n' $fallback | grep -qx "$c" || fail "fallback list lacks '$c'"
  grep -qx "\.SS $c" "$manpage" || fail "$manpage has no section for '$c'"
done
# The paragraph that closes every command's help is on the page once.
for paragraph in '^Exit status:' '^Addresses: a path'; do
  n=$(grep -c "$paragraph" "$manpage")
  [ "$n" -eq 1 ] || fail "$manpage has '$paragraph' $n times"
done

# Options and their values come from each command's help.
[ "$(complete_words "$tool" echo --format "")" = "$(printf '%s\n' csv json text)" ] ||
  fail "echo --format offers: $(complete_words "$tool" echo --format "" | tr '\n' ' ')"
complete_words "$tool" record --d | grep -qx -- --duration || fail "record --d does not offer --duration"

[ "$failures" -eq 0 ] && echo "flowctl completion and manual page: all checks passed"
exit "$failures"
