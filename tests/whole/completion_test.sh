#!/usr/bin/env bash
# The bash completion the build writes from the program's option table, loaded by bash and
# asked as the shell asks it on Tab: the words before the cursor in COMP_WORDS, the answer
# in COMPREPLY.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/shows/old" "$work/data"
touch "$work/trace.jsonl" "$work/tune.mod" "$work/shows/a.wav"
cd "$work" || exit 1

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: $script does not load"; exit 1; }
failed=0

# ask WORD... -- EXPECTED: the completions of the last word, sorted, must be EXPECTED.
ask() {
  local words=() expected
  while [[ $1 != -- ]]; do words+=("$1"); shift; done
  shift
  expected=$*
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _quaxel
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got == "$expected" ]]; then
    echo "ok: ${words[*]}<TAB> -> $got"
  else
    echo "FAIL: ${words[*]}<TAB> -> '$got', expected '$expected'"
    failed=1
  fi
}

[[ $(complete -p quaxel) == "complete -F _quaxel quaxel" ]] || { echo "FAIL: complete -p quaxel: $(complete -p quaxel)"; failed=1; }
ask quaxel --sp -- --speed
ask quaxel --speed '' -- I L T enter
ask quaxel --speed = '' -- I L T enter
ask quaxel --scaling n -- nearest
ask quaxel --record-l -- --record-lossless
ask quaxel p -- play
ask quaxel '' -- check inspect play
ask quaxel --data data p -- play
ask quaxel play --l -- --loops
ask quaxel play --wav sh -- shows
ask quaxel play t -- trace.jsonl tune.mod
ask quaxel --trace tr -- trace.jsonl
ask quaxel --frames '' -- data shows
ask quaxel check '' -- data shows
ask quaxel check --h -- --help
ask quaxel inspect --frame '' --
# An option that takes a scene offers the scenes by name.
for option in --from --to; do
  grep -q -- "^      $option) " "$script" && ask quaxel "$option" '' -- fade intro noise parade shake tunnel
done
exit $failed
