#!/usr/bin/env bash
# The libraries loaded at exec: none of the families loaded on first use
# (GTK and WebKitGTK, libcurl, X11 and XCB, GIO) may be linked into the
# program, or every start pays for them again.
set -euo pipefail
program=$1
needed=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
linked=$(ldd "$program" | awk '{print $1}')
bad=$(printf '%s\n' "$linked" | grep -E '^lib(gtk|gdk|webkit|javascriptcore|curl|X11|Xss|Xext|xcb|gio|gobject|glib|ayatana)[-.]' || true)
if [ -n "$bad" ]; then
  echo "loaded at exec, but loaded on first use by design:" >&2
  printf '  %s\n' $bad >&2
  echo "the program's own NEEDED entries:" >&2
  printf '  %s\n' $needed >&2
  exit 1
fi
echo "exec libraries: $(printf '%s\n' "$linked" | wc -l)"
