# Completion in real shells on a pseudo-terminal: bash with quorvane.bash and
# zsh with _quorvane each get a command line typed, then Tab (or a key that
# inserts every match), and the line the shell holds afterwards is compared.
#
#   zsh -f run.zsh COMPLETIONS_DIR
emulate -R zsh
setopt no_unset pipe_fail
zmodload zsh/zpty zsh/datetime zsh/zselect

completions=${1:?usage: run.zsh COMPLETIONS_DIR}
completions=${completions:A}
tmp=$(mktemp -d)
trap 'zpty -d 2>/dev/null; rm -rf $tmp' EXIT
mkdir $tmp/home $tmp/files $tmp/files/docs
: >"$tmp/files/data file.txt" >$tmp/files/other.txt
cd $tmp/files
env=(env -i PATH=$PATH HOME=$tmp/home TERM=xterm LC_ALL=C INPUTRC=/dev/null)

# In both shells Ctrl-T appends the line to SHELL.out and clears it. Ctrl-G
# shows every match: bash inserts them all in place of the word, zsh appends
# them to the line in angle brackets.
zpty bash $env bash --norc --noprofile -i
zpty -w bash "PS1='$ '; . $completions/quorvane.bash; bind 'set bell-style none'
__dump() { printf '%s|\n' \"\$READLINE_LINE\" >>$tmp/bash.out; READLINE_LINE=; }
bind -x '\"\\C-t\": __dump'; bind '\"\\C-g\": insert-completions'"

zpty zsh $env zsh -f -i
zpty -w zsh "PS1='%% '; fpath=($completions \$fpath); autoload -Uz compinit; compinit -u -D
__dump() { print -r -- \"\$BUFFER|\" >>$tmp/zsh.out; BUFFER=; }; zle -N __dump; bindkey '^T' __dump
typeset -ga __matches; __capture=
compadd() {
  if [[ -n \$__capture && \${@[(I)-[OAD]]} = 0 ]]; then
    local -a m; builtin compadd -O m \"\$@\"; __matches+=(\$m)
  fi
  builtin compadd \"\$@\"
}
__all() {
  local before=\$BUFFER
  __matches=(); __capture=1; zle complete-word; __capture=
  BUFFER=\"\$before<\${(j: :)\${(@ou)__matches}}>\"
}
zle -N __all; bindkey '^G' __all"

typeset -A asked=(bash 0 zsh 0)
failures=0

# typed SHELL KEYS: sets REPLY to the line SHELL holds after KEYS and Ctrl-T.
typed() {
  local shell=$1 chunk deadline=$(( EPOCHREALTIME + 30 ))
  (( asked[$shell]++ ))
  zpty -w -n $shell "$2"$'\x14'
  while (( EPOCHREALTIME < deadline )); do
    while zpty -r -t $shell chunk 2>/dev/null; do :; done  # keep the terminal drained
    if [[ -f $tmp/$shell.out ]] && (( $(wc -l <$tmp/$shell.out) >= asked[$shell] )); then
      REPLY=$(sed -n "${asked[$shell]}p" $tmp/$shell.out)
      REPLY=${REPLY%|}
      return
    fi
    zselect -t 5
  done
  REPLY="(no answer from $shell)"
}
# expect SHELLS KEYS LINE: in each of SHELLS, KEYS leave LINE.
expect() {
  local shell
  for shell in ${=1}; do
    typed $shell $2
    if [[ $REPLY != "$3" ]]; then
      print -r -- "$shell: after ${(q+)2} the line is ${(q+)REPLY}, not ${(q+)3}"
      (( failures++ ))
    fi
  done
}

tab=$'\t' all=$'\x07'
option_names='-C -G -H -P -Q -R -S -V -W -c -f -h -k -m -n -o -p -q -s -t -v -x'

# A file after a cluster that ends in -m, a file name with a blank.
expect 'bash zsh' "quorvane -Vm oth$tab" 'quorvane -Vm other.txt '
expect 'bash zsh' "quorvane -Sm da$tab" 'quorvane -Sm data\ file.txt '
expect bash "quorvane -Vm $all" 'quorvane -Vm data\ file.txt docs other.txt '
expect zsh "quorvane -Vm $all" 'quorvane -Vm <data\ file.txt docs other.txt>'
# Every option that takes a file; directories to walk into.
expect 'bash zsh' "quorvane -S -s oth$tab" 'quorvane -S -s other.txt '
expect 'bash zsh' "quorvane -V -p oth$tab" 'quorvane -V -p other.txt '
expect 'bash zsh' "quorvane -V -x oth$tab" 'quorvane -V -x other.txt '
expect 'bash zsh' "quorvane -V -k oth$tab" 'quorvane -V -k other.txt '
expect 'bash zsh' "quorvane -Vnk oth$tab" 'quorvane -Vnk other.txt '
expect 'bash zsh' "quorvane -S -m da$tab" 'quorvane -S -m data\ file.txt '
expect 'bash zsh' "quorvane -V -m do$tab" 'quorvane -V -m docs/'
# A name typed with its blank escaped or quoted.
expect 'bash zsh' "quorvane -V -m data\\ f$tab" 'quorvane -V -m data\ file.txt '
expect 'bash zsh' "quorvane -V -m 'data f$tab" "quorvane -V -m 'data file.txt' "
# A comment is not a file.
expect 'bash zsh' "quorvane -S -t da$tab" 'quorvane -S -t da'
# Option names after a lone dash; a cluster is taken whole.
expect bash "quorvane -$all" "quorvane $option_names "
expect zsh "quorvane -$all" "quorvane -<$option_names>"
expect bash "quorvane -Vm$tab" 'quorvane -Vm '

if (( failures )); then
  print -r -- "completion: $failures failed"
  exit 1
fi
print -r -- "completion: bash and zsh complete as expected"
