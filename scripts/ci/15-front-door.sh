#!/usr/bin/env bash
# The front door, as a new user meets it: the run command installs only
# the packages its build needs; in a copy of the sources without a build
# folder, it builds on its first run and says so, a second run prints only
# the output; then every shell block of README.md marked
# "<!-- runnable -->" runs as written, in that copy.
set -euo pipefail
cd "$(dirname "$0")/../.."
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$copy"
want=tests/tool/golden/plain.txt

# On a machine that lacks some of the run command's packages, only those
# are installed (apt-get, dpkg-query and sudo stood in for here).
fake=$copy/fake-bin
mkdir -p "$fake"
cat >"$fake/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
case "${!#}" in ninja-build|libcli11-dev|wine64) exit 1 ;; *) echo "install ok installed" ;; esac
FAKE
printf '#!/usr/bin/env bash\necho "$*" >>"%s/apt.log"\n' "$copy" >"$fake/apt-get"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$fake/sudo"
chmod +x "$fake"/*
PATH=$fake:$PATH bash scripts/install-deps.sh run >"$copy/deps.out"
grep -qx 'installing: ninja-build libcli11-dev' "$copy/deps.out" || { cat "$copy/deps.out"; exit 1; }
grep -q 'install .* ninja-build libcli11-dev$' "$copy/apt.log" || { cat "$copy/apt.log"; exit 1; }
rm -rf "$fake" "$copy/apt.log" "$copy/deps.out"

start=$(date +%s)
bash "$copy/scripts/run.sh" >"$copy/first.out" 2>"$copy/first.err" || { cat "$copy/first.err"; exit 1; }
echo "first run: $(( $(date +%s) - start ))s"
grep -q '^run.sh: building fieldsdump (first run' "$copy/first.err" || {
  echo "the first run did not say it builds:"; cat "$copy/first.err"; exit 1; }
grep -q '\[[0-9]*/[0-9]*\]' "$copy/first.err" || { echo "the first run showed no build progress"; exit 1; }
cmp "$copy/first.out" "$want"
bash "$copy/scripts/run.sh" >"$copy/second.out" 2>"$copy/second.err"
[[ ! -s $copy/second.err ]] || { echo "the second run said:"; cat "$copy/second.err"; exit 1; }
cmp "$copy/second.out" "$want"

# The README's runnable blocks: fieldsdump from the run command's build on
# PATH, HOME in the copy (the install goes there).
blocks=$copy/blocks
mkdir -p "$blocks"
awk -v dir="$blocks" '
  /^<!-- runnable -->$/ { marked = 1; next }
  marked && /^```sh$/   { n++; file = sprintf("%s/%02d.sh", dir, n); inside = 1; marked = 0; next }
  inside && /^```$/     { inside = 0; close(file); next }
  inside                { print > file; next }
                        { marked = 0 }' README.md
count=$(ls "$blocks" | wc -l)
((count > 0)) || { echo "no runnable blocks in README.md"; exit 1; }
mkdir -p "$copy/home"
for b in "$blocks"/*.sh; do
  echo "--- README block $(basename "$b" .sh):"
  sed 's/^/    /' "$b"
  if ! (cd "$copy" && HOME=$copy/home PATH=$copy/build/run/bin:$PATH bash -euo pipefail "$b" >"$b.out" 2>"$b.err"); then
    cat "$b.err"
    echo "README block $(basename "$b" .sh) failed"
    exit 1
  fi
done
[[ -x $copy/home/.local/bin/fieldsdump ]] || { echo "the README's install gave no fieldsdump"; exit 1; }
echo "run command and $count README blocks ok"
