#!/bin/sh
# Converter overhead: COUNT small ARC archives (three members: text, binary,
# text; made with `arc a`) converted to ZIP by `packrat -Q -D`, beside
#   - a lean direct loop over the same back-ends (one work directory,
#     `nomarch -U` into it, `zip -q -X -r`, clear it and erase the ARC file),
#   - `arepack -e -F zip` over the whole set (atool),
#   - `patool repack` file by file.
# Every run gets a fresh copy of the collection (not timed); the commands take
# turns within each round. Prints, per command, the medians of wall and CPU
# time (user + system, children included) per archive and the ratio of the
# wall median to the direct loop's, then the processes started per archive
# (successful execve calls under strace) and which programs they were.
#
# usage: bench/convert_bench.sh [BUILD_DIR] [ROUNDS] [COUNT]
#   (defaults: build 5 200; PATOOL_COUNT caps patool's share, default COUNT)
# Output lines starting with '|' are a Markdown table.
set -eu
. "$(dirname "$0")/common.sh"

BUILD=${1:-build}
ROUNDS=${2:-5}
COUNT=${3:-200}
PACKRAT=$(cd "$BUILD" && pwd)/bin/packrat
[ -x "$PACKRAT" ] || { echo "convert_bench: no program '$PACKRAT' (build first)" >&2; exit 1; }
need_tools convert_bench "hyperfine atool patool p7zip-full time strace" arc nomarch zip arepack patool /usr/bin/time strace

WORK=$(mktemp -d "${TMPDIR:-/tmp}/convert_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/pristine" "$WORK/members"

# The collection: each archive its own members, tens of KB together.
i=0
cd "$WORK/members"
while [ "$i" -lt "$COUNT" ]; do
  awk -v seed="$i" 'BEGIN { srand(seed); for (l = 0; l < 400 + int(rand() * 200); l++)
      printf "Line %d of the release notes, version %d.%d, with a few more words\r\n", l, seed, int(rand() * 100) }' > README.TXT
  head -c $((6000 + i * 37 % 4000)) /dev/urandom > PROGRAM.EXE
  awk -v seed="$i" 'BEGIN { srand(seed + 7); for (l = 0; l < 200; l++)
      printf "%08d  file_%d.dat  %d bytes\r\n", l, int(rand() * 1000), int(rand() * 99999) }' > FILES.LST
  arc a "$WORK/pristine/$(printf 'F%05d.ARC' "$i")" README.TXT PROGRAM.EXE FILES.LST </dev/null >/dev/null
  i=$((i + 1))
done
cd "$WORK"
bytes=$(du -sk pristine | cut -f1)

# The lean direct loop: three processes an archive (nomarch, zip, rm).
write_direct_loop "$WORK/direct.sh"
cat > "$WORK/patool.sh" <<'EOF'
n=0
for f in *.ARC; do
  [ "$n" -lt "$PATOOL_COUNT" ] || break
  patool --non-interactive repack "$f" "${f%.ARC}.zip" >/dev/null 2>&1
  n=$((n + 1))
done
EOF
PATOOL_COUNT=${PATOOL_COUNT:-$COUNT}
export PATOOL_COUNT

NAMES="direct packrat arepack patool"
command_of() {
  case $1 in
    direct) echo "sh $WORK/direct.sh" ;;
    packrat) echo "$PACKRAT -Q -D" ;;
    arepack) echo "arepack -q -e -F zip -- *.ARC" ;;
    patool) echo "sh $WORK/patool.sh" ;;
  esac
}
archives_of() { if [ "$1" = patool ]; then echo "$PATOOL_COUNT"; else echo "$COUNT"; fi; }

# run NAME: one timed run in a fresh copy; appends "wall_ms cpu_ms" to NAME.times.
run() {
  rm -rf "$WORK/run"
  cp -r "$WORK/pristine" "$WORK/run"
  cd "$WORK/run"
  cmd=$(command_of "$1")
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  /usr/bin/time -f '%U %S' -o "$WORK/cpu" sh -c "$cmd" >/dev/null 2>"$WORK/err" ||
    { echo "convert_bench: '$1' failed" >&2; tail -5 "$WORK/err" >&2; exit 1; }
  end=$(date +%s%N)
  zips=$(find . -maxdepth 1 -iname '*.zip' | wc -l)
  [ "$zips" -eq "$(archives_of "$1")" ] || { echo "convert_bench: '$1' made $zips ZIP files" >&2; exit 1; }
  read -r user sys < "$WORK/cpu"
  echo "$(( (end - start) / 1000000 )) $user $sys" | awk '{ printf "%d %d\n", $1, ($2 + $3) * 1000 }' \
      >> "$WORK/$1.times"
  cd "$WORK"
}

r=0
while [ "$r" -lt "$ROUNDS" ]; do
  for n in $NAMES; do run "$n"; done
  r=$((r + 1))
done

# median FILE COLUMN
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

direct_wall=$(median "$WORK/direct.times" 1)
echo "$COUNT ARC archives, ${bytes} KiB in all; $ROUNDS rounds, medians; patool over $PATOOL_COUNT of them"
echo
echo "| command | wall ms / archive | CPU ms / archive | wall ratio to direct loop |"
echo "|---|---:|---:|---:|"
for n in $NAMES; do
  wall=$(median "$WORK/$n.times" 1)
  cpu=$(median "$WORK/$n.times" 2)
  awk -v n="$(command_of "$n" | sed "s|$WORK/||; s|$PACKRAT|packrat|")" -v w="$wall" -v c="$cpu" \
      -v k="$(archives_of "$n")" -v d="$direct_wall" -v dk="$COUNT" \
      'BEGIN { printf "| `%s` | %.2f | %.2f | %.2fx |\n", n, w / k, c / k, (w / k) / (d / dk) }'
done

# Processes per archive: every successful execve under strace, by program.
echo
echo "| command | processes / archive | programs started (count over $COUNT archives) |"
echo "|---|---:|---|"
for n in direct packrat arepack; do
  rm -rf "$WORK/run"
  cp -r "$WORK/pristine" "$WORK/run"
  cd "$WORK/run"
  strace -f -qq -e trace=execve -e signal=none -o "$WORK/strace" sh -c "$(command_of "$n")" \
      >/dev/null 2>&1
  cd "$WORK"
  # The first execve is the benchmark's own "sh -c"; the rest are the command's.
  grep 'execve(' "$WORK/strace" | grep -v '= -1' | tail -n +2 |
    sed 's/.*execve("\([^"]*\)".*/\1/; s|.*/||' | sort | uniq -c | sort -rn > "$WORK/progs"
  total=$(awk '{ s += $1 } END { print s + 0 }' "$WORK/progs")
  list=$(awk '{ printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1 }' "$WORK/progs")
  awk -v n="$n" -v t="$total" -v k="$COUNT" -v l="$list" 'BEGIN { printf "| %s | %.2f | %s |\n", n, t / k, l }'
done
