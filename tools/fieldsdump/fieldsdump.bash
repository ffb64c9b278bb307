# bash completion for fieldsdump: its options, the formats after -f, folders
# after -o, libraries after --filter, and fields files and folders as inputs.
# compgen prints one name a line: each line becomes one reply, so that names
# with spaces stay whole.
_fieldsdump() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local options="-f --format -o --output-dir -j --jobs --slice --buffer-kb --filter --version -h --help"
  COMPREPLY=()
  case $prev in
    -f|--format)
      mapfile -t COMPREPLY < <(compgen -W "text events json" -- "$cur")
      return ;;
    -o|--output-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    --filter)
      mapfile -t COMPREPLY < <(compgen -f -X '!*.so' -- "$cur"; compgen -f -X '!*.dll' -- "$cur"; compgen -d -- "$cur")
      return ;;
    -j|--jobs|--slice|--buffer-kb)
      return ;;  # a number
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -X '!*.fields' -- "$cur"; compgen -d -- "$cur")
  fi
}
complete -o filenames -F _fieldsdump fieldsdump
