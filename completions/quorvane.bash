# bash completion for quorvane

# Reads the words before the cursor as the program does: a word of three or
# more characters that starts with "-" is a cluster of single options (-Vm is
# -V -m); an option that takes a value takes the next piece, whatever it is;
# "--" or a word that is not an option ends the options.
_quorvane() {
  local cur=$2 word piece pending='' i j
  local -a pieces
  COMPREPLY=()

  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    pieces=("$word")
    if [[ $word == -* && ${#word} -ge 3 ]]; then
      pieces=("${word:0:2}")
      for ((j = 2; j < ${#word}; j++)); do pieces+=("-${word:j:1}"); done
    fi
    for piece in "${pieces[@]}"; do
      if [[ -n $pending ]]; then
        pending=''
      elif [[ $piece == -[spPkmxtc] ]]; then
        pending=$piece
      elif [[ $piece == -- || $piece != -?* ]]; then
        return  # no more options: the rest of the line is ignored
      fi
    done
  done

  case $pending in
    -[spkxm])
      _quorvane_files "$cur"
      return
      ;;
    -[Ptc]) return ;;  # a key string or a comment
  esac

  local options='-G -R -C -S -V -m -o -H -n -p -P -k -s -W -x -c -t -q -Q -f -v -h'
  if [[ ${#cur} -le 2 ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ $cur == -* && ${cur:1} != *[!GRCSVmoHnpPksWxctqQfvh]* ]]; then
    COMPREPLY=("$cur")  # a whole cluster such as -Vm
  fi
}

# File names, as one word each however many blanks they hold. COMP_WORDS keeps
# the backslashes the user typed (bash already drops a leading quote), so they
# are undone before the name is looked up.
_quorvane_files() {
  local word=${COMP_WORDS[COMP_CWORD]} name=$1 plain=''
  if [[ $word != [\'\"]* ]]; then
    while [[ $name == *\\* ]]; do
      plain+=${name%%\\*}
      name=${name#*\\}
      plain+=${name:0:1}
      name=${name:1}
    done
    name=$plain$name
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$name")
}

complete -F _quorvane quorvane
