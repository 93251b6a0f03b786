#!/bin/sh
# uninstall.sh: removes the streamer installed in the prefix this script belongs to (every file its
# list of installed files names), the program's own settings and its secret-store items.
set -u

bundle=$(cd "$(dirname "$0")" && pwd -P)
prefix=$(cd "$bundle/../.." && pwd -P)
manifest="$bundle/install-manifest.txt"
log_dir="${HOME:-/tmp}/.local/state/Halyard/Logs"

log() { printf '%s uninstall: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }
if mkdir -p "$log_dir" 2>/dev/null; then exec >>"$log_dir/uninstall.log" 2>&1; fi

log "removing the streamer from $prefix"

# The settings live in the product's folder of the per-user configuration folder (the program
# takes XDG_CONFIG_HOME only when it is an absolute path).
config=${XDG_CONFIG_HOME:-}
case "$config" in
  /*) ;;
  *) config="${HOME:-}/.config" ;;
esac
case "$config" in
  /*) rm -rf -- "$config/Halyard" ;;
  *) log "no home folder: the settings stay" ;;
esac

# Every secret-store item of the program carries its one service name.
if command -v secret-tool >/dev/null 2>&1; then
  secret-tool clear service org.halyard.streamer || log "the secret store could not be cleared"
else
  log "secret-tool is missing: the secret-store items stay"
fi

if [ ! -f "$manifest" ]; then
  log "no list of installed files in $bundle: nothing else removed"
  exit 1
fi
# Read whole first: the list names itself.
entries=$(cat "$manifest")
printf '%s\n' "$entries" | while IFS= read -r entry; do
  case "$entry" in
    '' | /* | .. | ../* | */.. | */../*) continue ;;
  esac
  rm -f -- "$prefix/$entry"
done
rm -f -- "$bundle/update-in-progress"
# Only the product's own folders go, and only when nothing else was put into them.
for folder in lib/halyard share/halyard/icons share/halyard share/doc/halyard-streamer; do
  [ -d "$prefix/$folder" ] && rmdir -- "$prefix/$folder" 2>/dev/null
done
log "done"
exit 0
