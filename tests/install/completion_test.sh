#!/usr/bin/env bash
# The bash completion's answers for a table of command lines, with bash-completion's helpers
# replaced by stubs: _filedir answers with its filter.
# Usage: completion_test.sh COMPLETION_FILE
set -u
_init_completion() {
  words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword - 1]}
}
_filedir() { COMPREPLY=("files:${1-}"); }
compopt() { :; }
complete() { :; }
source "$1"

failures=0
check() {  # expected answer, then the words (the last one is being completed)
  local expected=$1; shift
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
  _rivelant
  if [[ "${COMPREPLY[*]}" != "$expected" ]]; then
    echo "FAIL: [$*] gave '${COMPREPLY[*]}', not '$expected'"; failures=$((failures + 1))
  fi
}
check "render" rivelant ren
check "--format --force" rivelant --module x.so render --f
check "16 24 float" rivelant render --bits ""
check "dsa,wave" rivelant play --solo dsa,w
check "tone1,tone2" rivelant render --mute tone1,tone2
check "files:-d" rivelant demo --album ""
check "files:@(gsf|minigsf|GSF|MINIGSF)" rivelant tag --replaygain --album ""
check "files:@(gsf|minigsf|gsflib|GSF|MINIGSF|GSFLIB)" rivelant info ""
check "files:@(gsf|minigsf|m3u|m3u8|GSF|MINIGSF|M3U|M3U8)" rivelant gui ""
check "track album" rivelant play --replaygain ""
((failures == 0)) && echo "completion: all cases passed"
exit $((failures > 0))
