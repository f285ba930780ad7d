#!/bin/sh
# Writes flowctl's manual page from its own help: `flowctl --help` for the
# synopsis and the common options, then `flowctl COMMAND --help` for each
# command it lists, each as a preformatted block so that the help's own
# layout is kept.
#   make-manpage.sh FLOWCTL OUTPUT [VERSION]
set -eu
tool=$1
out=$2
version=${3:-}

# Text as roff takes it: backslashes doubled, a leading '.' or "'" quoted.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
}

top=$("$tool" --help)
commands=$(printf '%s\n' "$top" | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p')
summary=$(printf '%s\n' "$top" | head -n 1)

tmp=$out.tmp
{
  printf '.TH FLOWCTL 1 "" "flowctl %s" "User Commands"\n' "$version"
  printf '.SH NAME\nflowctl \\- %s\n' "$(printf '%s' "$summary" | roff)"
  printf '.SH SYNOPSIS\n.B flowctl\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n'
  printf '.SH DESCRIPTION\n.nf\n'
  printf '%s\n' "$top" | tail -n +2 | roff
  printf '.fi\n.SH COMMANDS\n'
  for command in $commands; do
    printf '.SS %s\n.nf\n' "$command"
    # The addresses and exit-status paragraph closes every command's help;
    # the page has it once, in the description above.
    "$tool" "$command" --help | sed '/^Addresses: a path/,$d' | roff
    printf '.fi\n'
  done
  printf '.SH SEE ALSO\nThe flowctl section of the README of the Tavrin runtime.\n'
} >"$tmp"
mv "$tmp" "$out"
