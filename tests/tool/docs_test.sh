#!/usr/bin/env bash
# The manual page and the bash completion, as installed: the page renders
# without a warning, and both know every option of --help and no other.
#   docs_test.sh BUILD_DIR FIELDSDUMP
set -uo pipefail
build=$1
dump=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "install"
page=$work/prefix/share/man/man1/fieldsdump.1
completion=$work/prefix/share/bash-completion/completions/fieldsdump
[[ -f $page ]] || fail "no manual page at share/man/man1"
[[ -f $completion ]] || fail "no completion at share/bash-completion/completions"

# Rendered with every warning on, nothing may be said.
groff -man -Tutf8 -ww -z "$page" 2>"$work/warnings" || fail "groff failed"
[[ -s $work/warnings ]] && fail "groff warns: $(cat "$work/warnings")"
if command -v man >/dev/null; then
  MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings" || fail "man -l failed"
  [[ -s $work/warnings ]] && fail "man warns: $(cat "$work/warnings")"
  grep -q "fieldsfilter [0-9]" "$work/page.txt" || fail "the page shows no version"
else
  groff -man -Tascii "$page" >"$work/page.txt" 2>/dev/null
fi

# The options of --help, in the page and in the completion; and the
# completion offers nothing --help does not list.
help_options=$("$dump" --help | grep -oE '(^| )--?[a-z][a-z-]*' | tr -d ' ' | sort -u)
[[ $(wc -l <<<"$help_options") -ge 10 ]] || fail "too few options read from --help: $help_options"
# shellcheck source=/dev/null
source "$completion"
complete_words() {  # the words after the program; the last one is being completed
  COMP_WORDS=(fieldsdump "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _fieldsdump
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
offered=$(complete_words -)
page_text=$(sed 's/\x08.//g' "$work/page.txt")
for o in $help_options; do
  grep -qe "$o" <<<"$page_text" || fail "the manual page does not describe $o"
  grep -qx -e "$o" <<<"$offered" || fail "the completion does not offer $o"
done
for o in $offered; do grep -qx -e "$o" <<<"$help_options" || fail "the completion offers $o, which --help does not list"; done

# What the completion offers in a few places.
[[ $(complete_words -f "" | tr '\n' ' ') == "events json text " ]] || fail "formats: $(complete_words -f "")"
[[ $(complete_words --format j) == json ]] || fail "--format j: $(complete_words --format j)"
[[ $(complete_words --sl) == --slice ]] || fail "--sl: $(complete_words --sl)"
mkdir -p "$work/in/sub"
touch "$work/in/a.fields" "$work/in/b.txt"
(cd "$work/in" && [[ $(complete_words "" | tr '\n' ' ') == "a.fields sub " ]]) || fail "inputs: $(cd "$work/in" && complete_words "")"
(cd "$work/in" && [[ $(complete_words -o "") == sub ]]) || fail "-o: $(cd "$work/in" && complete_words -o "")"
[[ -z $(complete_words --jobs "") ]] || fail "--jobs offers: $(complete_words --jobs "")"
# Names with spaces come back whole, one reply each, wherever names are
# completed.
mkdir -p "$work/spaces/sp ace" "$work/spaces/lib dir"
touch "$work/spaces/my mail.fields" "$work/spaces/my filter.so"
cd "$work/spaces" || fail "cd"
for words in "sp|sp ace" "-o|sp|sp ace" "my|my mail.fields" "--filter|my|my filter.so" "--filter|li|lib dir"; do
  IFS='|' read -r -a w <<<"$words"
  want=${w[-1]}
  unset 'w[-1]'
  got=$(complete_words "${w[@]}")
  [[ $got == "$want" ]] || fail "${w[*]}<TAB> in a folder of names with spaces offers: $(tr '\n' '|' <<<"$got")"
done
cd - >/dev/null || fail "cd -"

# CR LF text prints double-spaced: where a reader meets the text format
# (--help, the page, the README) it says that CR and LF are each a break.
tree=$(cd "$(dirname "$0")/../.." && pwd)
"$dump" --help | tr -s ' \n' ' ' | grep "CR and LF are each a break, so CR LF line ends print double-spaced" >/dev/null ||
  fail "--help does not say that CR LF prints double-spaced"
tr -s ' \n' ' ' <"$work/page.txt" | grep "prints double-spaced" >/dev/null || fail "the page does not say that CR LF prints double-spaced"
tr -s ' \n' ' ' <"$tree/README.md" | grep "CR and LF are each a paragraph break" >/dev/null ||
  fail "README does not say that CR and LF are each a paragraph break"

((failures == 0)) && echo "ok" || exit 1
