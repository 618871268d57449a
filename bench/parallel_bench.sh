#!/bin/sh
# A collection of realistic size converted on every core: COUNT ARC archives
# (default 2,000) of two to four members of 1 to 50 KB each, text and binary,
# compressed by `arc a`, converted to ZIP with -Q -D by
#   - the lean direct loop (one work directory, `nomarch -U`, `zip -q -X -r`,
#     clear it, erase the ARC file), serially and under `xargs -P` on every
#     CPU with one work directory per job,
#   - `packrat -J1`, `-J4` and `-J` (every online CPU),
#   - `arepack -e -F zip` over the whole set (atool).
# Every run gets a fresh copy (not timed). Prints wall and CPU time per
# archive, the ratio of the wall time to the serial direct loop's, and the
# peak resident size of the largest process (GNU time). After packrat -J the
# new archives are read back member by member against the members they were
# made from, and no ARC file may be left.
#
# When packrat has no -J option yet, its rows say so instead of a time.
#
# usage: bench/parallel_bench.sh [BUILD_DIR] [COUNT]   (defaults: build 2000;
#   CHECK=NAME reads back the run NAME instead of J, e.g. CHECK=direct-P)
# Output lines starting with '|' are a Markdown table.
set -eu
. "$(dirname "$0")/common.sh"

BUILD=${1:-build}
COUNT=${2:-2000}
PACKRAT=$(cd "$BUILD" && pwd)/bin/packrat
CPUS=$(nproc)
[ -x "$PACKRAT" ] || { echo "parallel_bench: no program '$PACKRAT' (build first)" >&2; exit 1; }
need_tools parallel_bench "atool time" arc nomarch zip unzip arepack sha256sum /usr/bin/time

WORK=$(mktemp -d "${TMPDIR:-/tmp}/parallel_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/pristine" "$WORK/members"

# One archive: make_one INDEX. Its members stay in members/INDEX for the
# read-back, with their checksums in members/INDEX.sum.
cat > "$WORK/make_one.sh" <<'EOF'
i=$1
d=members/$i
mkdir "$d"
n=$((2 + i % 3))
k=0
while [ "$k" -lt "$n" ]; do
  size=$(( (1 + (i * 7919 + k * 104729) % 50) * 1024 ))
  if [ $(( (i + k) % 2 )) -eq 0 ]; then
    awk -v seed="$i$k" -v size="$size" 'BEGIN { srand(seed); s = 0
        while (s < size) { l = sprintf("%06d release notes of upload %s: version %d.%d, %d bytes\r\n",
                                       s, seed, int(rand() * 9), int(rand() * 99), int(rand() * 99999))
                           printf "%s", l; s += length(l) } }' > "$d/TEXT$k.TXT"
  else
    # Half random, half runs: a binary that compresses somewhat.
    { head -c $((size / 2)) /dev/urandom; head -c $((size / 2)) /dev/zero | tr '\0' 'Z'; } > "$d/PROG$k.EXE"
  fi
  k=$((k + 1))
done
(cd "$d" && sha256sum -- * > "../$i.sum" && arc a "../../pristine/$(printf 'U%05d.ARC' "$i")" * </dev/null >/dev/null)
EOF
(cd "$WORK" && seq 0 $((COUNT - 1)) | xargs -P "$CPUS" -n 1 sh make_one.sh)
bytes=$(du -sk "$WORK/pristine" | cut -f1)

write_direct_loop "$WORK/direct.sh"
# One archive in a work directory of its own, for xargs -P.
cat > "$WORK/direct_one.sh" <<'EOF'
w=$(mktemp -d ./w.XXXXXX)
for f in "$@"; do
  (cd "$w" && nomarch -U "../$f" >/dev/null && zip -q -X -r "../${f%.ARC}.ZIP" .) && rm -f "$w"/* "$f"
done
rmdir "$w"
EOF

# An unknown option beside -D stops the run with exit code 2; a known one
# makes this a dry run of an empty directory.
has_jobs=no
mkdir "$WORK/empty"
(cd "$WORK/empty" && "$PACKRAT" -J2 -D -N >/dev/null 2>&1) && has_jobs=yes

command_of() {
  case $1 in
    direct) echo "sh $WORK/direct.sh" ;;
    direct-P) echo "ls | grep '\\.ARC\$' | xargs -P $CPUS -n 10 sh $WORK/direct_one.sh" ;;
    J1) echo "$PACKRAT -Q -D -J1" ;;
    J4) echo "$PACKRAT -Q -D -J4" ;;
    J) echo "$PACKRAT -Q -D -J" ;;
    arepack) echo "arepack -q -e -F zip -- *.ARC" ;;
  esac
}
label_of() {
  case $1 in
    direct) echo "direct loop" ;;
    direct-P) echo "direct loop, xargs -P $CPUS" ;;
    J1|J4|J) echo "packrat -Q -D -$1" ;;
    arepack) echo "arepack -e -F zip" ;;
  esac
}

# Reads every new archive back: each member's bytes against its checksum.
check_members() {
  bad=0
  for sum in "$WORK"/members/*.sum; do
    i=$(basename "$sum" .sum)
    zip=$WORK/run/$(printf 'U%05d.ZIP' "$i")
    while read -r want name; do
      got=$(unzip -p "$zip" "$name" | sha256sum | cut -d' ' -f1)
      [ "$got" = "$want" ] || { echo "parallel_bench: '$zip': member '$name' differs" >&2; bad=1; }
    done < "$sum"
  done
  [ "$bad" -eq 0 ]
}

echo "$COUNT ARC archives, ${bytes} KiB in all, on $CPUS CPUs"
echo
echo "| command | wall ms / archive | CPU ms / archive | wall ratio to direct loop | peak KiB (largest process) |"
echo "|---|---:|---:|---:|---:|"
direct_wall=""
for n in direct direct-P J1 J4 J arepack; do
  case $n in
    J*) if [ "$has_jobs" = no ]; then
          echo "| \`$(label_of "$n")\` | (no -J option yet) | | | |"
          continue
        fi ;;
  esac
  rm -rf "$WORK/run"
  cp -r "$WORK/pristine" "$WORK/run"
  cd "$WORK/run"
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$WORK/cpu" sh -c "$(command_of "$n")" >/dev/null 2>"$WORK/err" ||
    { echo "parallel_bench: '$n' failed" >&2; tail -5 "$WORK/err" >&2; exit 1; }
  end=$(date +%s%N)
  cd "$WORK"
  zips=$(find "$WORK/run" -maxdepth 1 -iname '*.zip' | wc -l)
  arcs=$(find "$WORK/run" -maxdepth 1 -name '*.ARC' | wc -l)
  # arepack keeps the old files.
  [ "$n" = arepack ] || [ "$arcs" -eq 0 ] ||
    { echo "parallel_bench: '$n' left $arcs ARC files of $COUNT" >&2; exit 1; }
  [ "$zips" -eq "$COUNT" ] ||
    { echo "parallel_bench: '$n' made $zips ZIP files of $COUNT" >&2; exit 1; }
  [ "$n" != "${CHECK:-J}" ] || check_members
  wall=$(( (end - start) / 1000000 ))
  [ -n "$direct_wall" ] || direct_wall=$wall
  read -r user sys kib < "$WORK/cpu"
  awk -v l="$(label_of "$n")" -v w="$wall" -v u="$user" -v s="$sys" -v m="$kib" -v k="$COUNT" \
      -v d="$direct_wall" \
      'BEGIN { printf "| `%s` | %.2f | %.2f | %.2fx | %d |\n", l, w / k, (u + s) * 1000 / k, w / d, m }'
done
