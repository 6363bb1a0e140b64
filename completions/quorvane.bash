# bash completion for quorvane

_quorvane() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  case $prev in
    -m | -x | -s | -p)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    -P | -t | -c)
      COMPREPLY=()
      return
      ;;
  esac

  if [[ $cur == -* || -z $cur ]]; then
    COMPREPLY=($(compgen -W '-G -R -C -S -V -m -o -H -p -P -s -W -x -c -t -q -Q -f -v -h' -- "$cur"))
  fi
}

complete -F _quorvane quorvane
