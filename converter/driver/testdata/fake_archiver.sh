#!/bin/sh
# A fake archiver for the conversion run's tests. Installed under each
# archiver's name; an "archive" is a tar file. Every call is logged to
# $FAKE_LOG as the name and its arguments joined by '|'. $FAKE_MODE makes a
# step misbehave: fail-unpack, fail-pack, nowrite-pack, cut-pack,
# crash-unpack; replace-converted packs, but first puts another file in the
# place of an old .ARC file whose .ZIP is there already (once a run).
# $FAKE_FAIL_BASE limits the misbehaviour to one base name.
name=$(basename "$0")
{ printf '%s' "$name"; for a in "$@"; do printf '|%s' "$a"; done; printf '\n'; } >> "$FAKE_LOG"

case $name in
  pkxarc|pkunpak|pkarc|pkpak) ext=ARC ;;
  zoo) ext=ZOO ;;
  pkzip) ext=ZIP ;;
  pak) ext=PAK ;;
esac

find_archive() { # base -> existing base.EXT in any letter case
  for f in "$1".* ; do
    e=$(printf '%s' "${f##*.}" | tr a-z A-Z)
    if [ "$e" = "$ext" ] && [ -f "$f" ]; then printf '%s' "$f"; return 0; fi
  done
  return 1
}

mode=${FAKE_MODE:-ok}
case $1 in
  -r|-extract|x)
    base=$2; dir=$3
    if [ -n "$FAKE_FAIL_BASE" ] && [ "${base##*/}" != "$FAKE_FAIL_BASE" ]; then mode=ok; fi
    [ "$mode" = fail-unpack ] && exit 3
    [ "$mode" = crash-unpack ] && kill -SEGV $$
    archive=$(find_archive "$base") || { echo "$name: $base: no such archive" >&2; exit 2; }
    echo "unpacking $archive"
    tar -xf "$archive" -C "$dir" || exit 2
    exit 0 ;;
  -a|-add|a|ax)
    for last; do :; done
    base=$(eval "printf '%s' \"\${$(($# - 1))}\"")
    dir=${last%/*}
    case $* in *-z*|ax*) printf 'stdin=%s\n' "$(cat)" >> "$FAKE_LOG" ;; esac
    if [ -n "$FAKE_FAIL_BASE" ] && [ "${base##*/}" != "$FAKE_FAIL_BASE" ]; then mode=ok; fi
    [ "$mode" = fail-pack ] && exit 2
    [ "$mode" = nowrite-pack ] && exit 0
    if [ "$mode" = replace-converted ] && [ ! -e "$FAKE_LOG.replaced" ]; then
      for old in "${base%/*}"/*.ARC; do
        [ -f "${old%.ARC}.ZIP" ] || continue
        # Moved away, not removed: the new file cannot get its inode number.
        mv "$old" "$FAKE_LOG.replaced" && printf 'another file\n' > "$old"
        break
      done
    fi
    if archive=$(find_archive "$base"); then :; else
      leaf=${base##*/}
      case $leaf in *[a-z]*) archive="$base.$(printf '%s' $ext | tr A-Z a-z)" ;; *) archive="$base.$ext" ;; esac
    fi
    tmp=$(mktemp -d)
    [ -f "$archive" ] && tar -xf "$archive" -C "$tmp"
    cp -a "$dir"/. "$tmp"/
    tar -cf "$archive.new" -C "$tmp" . || exit 2
    rm -rf "$tmp"
    if [ "$mode" = cut-pack ]; then head -c 100 "$archive.new" > "$archive"; rm -f "$archive.new"; exit 1; fi
    mv "$archive.new" "$archive"
    echo "packed $archive"
    exit 0 ;;
esac
echo "$name: unknown command $1" >&2
exit 9
