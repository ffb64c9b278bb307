#!/usr/bin/env bash
# The front door, as a new user meets it: the run command installs only
# the packages its build needs; in a copy of the sources without a build
# folder, it builds on its first run and says so, a second run prints only
# the output; then every shell block of README.md marked
# "<!-- runnable -->" runs as written, in that copy, and every other is
# marked not runnable with its reason (tests/docs/run_blocks.sh).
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

# The README's runnable blocks (tests/docs/run_blocks.sh): fieldsdump from
# the run command's build on PATH, HOME in the copy (the install goes
# there).
mkdir -p "$copy/home"
(cd "$copy" && HOME=$copy/home PATH=$copy/build/run/bin:$PATH bash tests/docs/run_blocks.sh README.md) |
  tee "$copy/blocks.out"
grep -q '^README.md: [1-9][0-9]* blocks run' "$copy/blocks.out" || { echo "no runnable blocks in README.md"; exit 1; }
[[ -x $copy/home/.local/bin/fieldsdump ]] || { echo "the README's install gave no fieldsdump"; exit 1; }
echo "run command and README blocks ok"
