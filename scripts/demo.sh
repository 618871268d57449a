#!/bin/sh
# The demo: builds a small example collection (ARC, PAK, ZOO and ZIP files,
# one ARC holding an inner ARC, and the sample archives when they are at
# hand), converts it to ZIP with the real converter and the real back-ends,
# and shows the collection before and after.
set -eu
BUILD=${1:-build}
BIN=$(cd "$BUILD/bin" && pwd)
ARCHIVERS=$(cd "$BUILD/libexec/packrat" && pwd)
TOP=$(cd "$(dirname "$0")/.." && pwd)
SAMPLES="$TOP/../shared/samples"
DEMO="$(cd "$BUILD" && pwd)/demo"

rm -rf "$DEMO"
mkdir -p "$DEMO/members" "$DEMO/collection"
cd "$DEMO/members"
printf 'Welcome to the board.\r\nRead the rules first.\r\n' > README.TXT
printf 'GAMES  v1.0  (c) 1989\r\n' > GAMES.DOC
head -c 4096 /dev/urandom > GAME.EXE
: > EMPTY.DAT
touch -d '1989-06-30 12:00:00' README.TXT GAMES.DOC
touch -d '1990-01-15 08:30:00' GAME.EXE EMPTY.DAT

# Archives made by the back-ends themselves (arc reads nothing from the
# terminal) and by the project's own ZOO writer.
arc a "$DEMO/collection/GAMES.ARC" GAMES.DOC GAME.EXE EMPTY.DAT </dev/null >/dev/null
arc a "$DEMO/members/INNER.ARC" README.TXT </dev/null >/dev/null
touch -d '1991-03-01 10:00:00' INNER.ARC
arc a "$DEMO/collection/BUNDLE.ARC" INNER.ARC GAMES.DOC </dev/null >/dev/null
rm INNER.ARC
arc a "$DEMO/collection/DISK1.ARC" README.TXT GAME.EXE </dev/null >/dev/null
mv "$DEMO/collection/DISK1.ARC" "$DEMO/collection/DISK1.PAK"
zip -q -X "$DEMO/collection/TOOLS.ZIP" README.TXT GAME.EXE
"$ARCHIVERS/zoo" -add "$DEMO/collection/UTILS" "$DEMO/members/*.*" >/dev/null
if [ -d "$SAMPLES" ]; then
  for ext in ARC ZOO ZIP; do
    src="$SAMPLES/t.$(printf '%s' "$ext" | tr A-Z a-z)"
    dst="$DEMO/collection/SAMP$ext.$ext"
    if [ -f "$src" ]; then cp "$src" "$dst" && chmod u+w "$dst"; fi
  done
fi
touch -d '1992-02-02 02:02:00' "$DEMO/collection"/*

cd "$DEMO/collection"
list() {
  for f in *; do
    printf '\n== %s\n' "$f"
    lsar -l "$f" 2>/dev/null | tail -n +2 || true
  done
}
echo "### Before: $DEMO/collection"
ls -l --time-style=long-iso
list

export PACKRAT="Converted by packrat for the demo board"
for kind in -FPKARC -FZOO -FPAK; do
  echo
  echo "### packrat $kind -TZIP -D -SD -ALL"
  "$BIN/packrat" "$kind" -TZIP -D -SD -ALL || echo "(exit code $?)"
done

echo
echo "### After"
ls -l --time-style=long-iso
for f in *.ZIP *.zip; do
  [ -f "$f" ] || continue
  printf '\n== %s\n' "$f"
  unzip -l "$f" | sed "1d"   # the archive comment shows first
done
