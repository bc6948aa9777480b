# The zsh completion the build writes, autoloaded by a real interactive zsh on a
# pseudo-terminal (zpty) from a directory on its fpath, and asked with Tab: each completion
# zsh offers is caught as compsys adds it.
# Usage: zsh -f completion_test.zsh COMPLETION_DIR (the directory holding _quaxel)
zmodload zsh/zpty || { print "SKIPPED: zsh has no zpty module"; exit 77 }
setopt extendedglob
dir=$1
failed=0

# The words zsh offers for the line, sorted, one space between.
offers() {
  zpty z zsh -f -i
  zpty -w z "PROMPT='' RPROMPT=''"
  zpty -w z "fpath=($dir \$fpath); autoload -U compinit; compinit -u -D"
  # Each batch as a line "HITS:=words"; the echoed command itself cannot hold that text.
  zpty -w z 'compadd () { local -a __hits; builtin compadd -A __hits "$@"; printf "HITS%s=%s\n" : "${(j: :)__hits}"; builtin compadd "$@" }'
  zpty -w -n z "$1"$'\t'
  local all="" chunk i
  for i in {1..300}; do
    while zpty -r -t z chunk; do all+=$chunk; done
    # The first batch with a word in it, and the rest that follow it at once.
    if [[ $all == *HITS:=[^$'\r\n']* ]]; then
      sleep 0.3
      while zpty -r -t z chunk; do all+=$chunk; done
      break
    fi
    sleep 0.1
  done
  zpty -d z
  local -a words
  local line
  for line in ${(f)all//$'\r'/}; do
    [[ $line == (#b)*HITS:=(*) ]] && words+=(${(s: :)match[1]})
  done
  print -r -- ${(j: :)${(ou)words}}
}

ask() {
  local line=$1 expected=$2 got
  got=$(offers "$line")
  if [[ $got == "$expected" ]]; then
    print -r -- "ok: $line<TAB> -> $got"
  else
    print -r -- "FAIL: $line<TAB> -> '$got', expected '$expected'"
    failed=1
  fi
}

ask "quaxel --sp" "--speed"
ask "quaxel --speed " "I L T enter"
ask "quaxel --scaling n" "nearest"
ask "quaxel p" "play"
ask "quaxel play --l" "--loops"
ask "quaxel check --h" "--help"
exit $failed
