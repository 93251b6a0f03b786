#!/bin/sh
# install-update.sh <mount folder>: installs the update whose image is attached at the folder into
# the prefix this script was installed into.
#
# It leaves the marker the updater window watches and returns at once; a job of its own then waits
# for the program that started it to end (so that nothing changes under a running program), copies
# the image's files in and removes the marker. Each file is replaced by renaming a complete copy
# over it, so a program that still runs keeps the files it opened. The list of installed files is
# replaced last, and files of the old version that the new one no longer has are removed.
set -eu

bundle=$(cd "$(dirname "$0")" && pwd -P)
prefix=$(cd "$bundle/../.." && pwd -P)
marker="$bundle/update-in-progress"
manifest=lib/halyard/install-manifest.txt
desktop_entry=share/applications/halyard-streamer.desktop
log_dir="${HOME:-/tmp}/.local/state/Halyard/Logs"

log() { printf '%s install-update: %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }

# A manifest line names a file below the prefix; nothing may lead out of it.
valid_entry() {
  case "$1" in
    '' | /* | .. | ../* | */.. | */../*) return 1 ;;
  esac
  return 0
}

ended() {
  [ -r "/proc/$1/stat" ] || return 0
  # An ended program whose parent has not collected it yet is a zombie ("Z").
  state=$(sed -e 's/^.*) //' "/proc/$1/stat" | cut -c1)
  [ "$state" = Z ]
}

copy_update() {
  mount=$1
  waited=$2
  trap 'status=$?; rm -f "$marker"; [ $status -eq 0 ] || log "the update stopped (status $status)"' EXIT
  # Bounded: 60 s, then the copying goes ahead anyway (the renames keep a running program safe).
  i=0
  while [ -n "$waited" ] && ! ended "$waited" && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  new_manifest="$mount/$manifest"
  if [ ! -f "$new_manifest" ] || [ ! -x "$mount/lib/halyard/Halyard.Mac.Streamer" ]; then
    log "$mount holds no installable program; nothing was changed"
    exit 1
  fi
  while IFS= read -r entry; do
    if ! valid_entry "$entry" || { [ ! -e "$mount/$entry" ] && [ ! -L "$mount/$entry" ]; }; then
      log "the image's file list names '$entry', which it does not hold; nothing was changed"
      exit 1
    fi
  done <"$new_manifest"
  log "installing from $mount into $prefix"
  while IFS= read -r entry; do
    [ "$entry" = "$manifest" ] && continue
    source="$mount/$entry"
    target="$prefix/$entry"
    partial="$target.update-$$"
    mkdir -p "$(dirname "$target")"
    if [ "$entry" = "$desktop_entry" ]; then
      sh "$mount/lib/halyard/desktop-entry.sh" "$prefix" >"$partial"
    elif [ -L "$source" ]; then
      ln -s "$(readlink "$source")" "$partial"
    else
      cp -p "$source" "$partial"
    fi
    mv -fT "$partial" "$target"
  done <"$new_manifest"
  if [ -f "$prefix/$manifest" ]; then
    while IFS= read -r entry; do
      valid_entry "$entry" || continue
      if ! grep -Fxq -e "$entry" "$new_manifest"; then
        rm -f "$prefix/$entry"
      fi
    done <"$prefix/$manifest"
  fi
  cp -p "$new_manifest" "$prefix/$manifest.update-$$"
  mv -fT "$prefix/$manifest.update-$$" "$prefix/$manifest"
  log "installed $(sed -n 's/.*"ProductVersion" *: *"\([^"]*\)".*/\1/p' "$prefix/lib/halyard/product.json")"
}

if [ $# -eq 3 ] && [ "$1" = --copy ]; then
  copy_update "$2" "$3"
  exit 0
fi
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: install-update.sh <mount folder>" >&2
  exit 2
fi
mount=$(cd "$1" && pwd -P)
out=/dev/null
if mkdir -p "$log_dir" 2>/dev/null; then out="$log_dir/install-update.log"; fi
if ! : >"$marker" 2>/dev/null; then
  log "cannot write into $prefix: the update is not installed" >>"$out"
  exit 1
fi
# The caller is the program being replaced.
setsid sh "$0" --copy "$mount" "$PPID" </dev/null >>"$out" 2>&1 &
