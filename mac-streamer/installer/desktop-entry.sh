#!/bin/sh
# Prints the desktop entry of the streamer installed in the prefix given as the one argument. The
# install writes it, and the installer script writes it again for the prefix it installs into, since
# an entry names its program by absolute path.
set -eu
[ $# -eq 1 ] || { echo "usage: desktop-entry.sh <prefix>" >&2; exit 2; }
prefix=$1
# Quoted as the desktop-entry format asks: inside double quotes a backslash, double quote, dollar
# and backquote get a backslash, then every backslash is doubled for the string value, and a
# percent sign is doubled for the field codes.
quote() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
}
escape() { printf '%s' "$1" | sed -e 's/\\/\\\\/g'; }
cat <<ENTRY
[Desktop Entry]
Type=Application
Version=1.4
Name=Halyard Streamer
GenericName=VR desktop streamer
Comment=Shows this computer's display and sound in a VR headset
Exec=$(quote "$prefix/lib/halyard/Halyard.Mac.Streamer")
Icon=$(escape "$prefix/share/halyard/icons/@HALYARD_APP_ICON@")
Terminal=false
Categories=Network;RemoteAccess;
StartupNotify=true
ENTRY
