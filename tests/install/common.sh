# Helpers shared by the install tests (sourced, POSIX sh).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The shared sample archives: $PACKRAT_SAMPLES_DIR, or shared/samples beside
# the source tree (a checkout) or one level further up (a worktree).
samples_dir() {
  if [ -n "${PACKRAT_SAMPLES_DIR:-}" ]; then echo "$PACKRAT_SAMPLES_DIR"; return; fi
  for d in "$1/../shared/samples" "$1/../../shared/samples"; do
    if [ -f "$d/t.arc" ]; then (cd "$d" && pwd); return; fi
  done
}

# copy_sample SAMPLES NAME DEST: a writable copy (the samples are read-only).
copy_sample() {
  cp "$1/$2" "$3" && chmod u+w "$3"
}

# A board directory: one ARC file named by the list, one entry whose ARC file
# is missing, and a line that is no entry.
make_board() {
  board=$1
  mkdir -p "$board"
  copy_sample "$2" t.arc "$board/GAMES.ARC"
  printf 'Files of the board\r\nGAMES.ARC          64  03-15-89  Arcade games collection\r\nGONE.ARC           10  03-15-89  Not here any more\r\n' \
    >"$board/DLINDEX.BBS"
}

# check_board BOARD: the list updated, the ZIP made, the ARC gone, the backup
# holding the old list.
check_board() {
  board=$1
  [ -f "$board/GAMES.ZIP" ] || fail "GAMES.ZIP was not made"
  [ ! -e "$board/GAMES.ARC" ] || fail "GAMES.ARC is still there"
  grep -q '^GAMES.ARC          64  03-15-89' "$board/DLINDEX.BAK" || fail "DLINDEX.BAK is not the old list"
  size=$(wc -c <"$board/GAMES.ZIP" | tr -d ' ')
  grep -q "^GAMES.ZIP .*$size  03-15-89  Arcade games collection" "$board/DLINDEX.BBS" \
    || { sed -n l "$board/DLINDEX.BBS" >&2; fail "DLINDEX.BBS does not name GAMES.ZIP of $size bytes"; }
  grep -q '^GONE.ARC           10' "$board/DLINDEX.BBS" || fail "the entry without ZIP was not kept"
  grep -q '^Files of the board' "$board/DLINDEX.BBS" || fail "the first line was lost"
}

# standin_names SOURCE_DIR: the names the stand-in is installed under, from
# the build's own list (archivers/CMakeLists.txt, held against the stand-in
# table by a test).
standin_names() {
  sed -n 's/^set(PACKRAT_STANDIN_NAMES \(.*\))$/\1/p' "$1/archivers/CMakeLists.txt"
}
