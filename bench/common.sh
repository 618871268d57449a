# What the benchmark scripts share; sourced, not run.

# need_tools SCRIPT HINT TOOL...: stops the script when a tool is missing,
# saying what installs it.
need_tools() {
  _script=$1
  _hint=$2
  shift 2
  for _tool in "$@"; do
    command -v "$_tool" >/dev/null 2>&1 || {
      echo "$_script: needs '$_tool' (scripts/install-deps.sh $_hint)" >&2
      exit 1
    }
  done
}

# write_direct_loop FILE: the lean direct loop that packrat is measured
# beside, three processes an archive (nomarch, zip, rm) in one work
# directory, as a script run in the collection.
write_direct_loop() {
  cat > "$1" <<'LOOP'
mkdir w
for f in *.ARC; do
  cd w
  nomarch -U "../$f" >/dev/null
  zip -q -X -r "../${f%.ARC}.ZIP" .
  cd ..
  rm -f w/* "$f"
done
rmdir w
LOOP
}
