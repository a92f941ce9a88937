#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The programs without windows must not load the GUI libraries (Qt Gui and
# Widgets and, through them, X11, GL, fonts and images): they would only add
# resident memory. ldd resolves the whole chain, so a dependency that comes in
# through another library counts too.
#   check_no_gui_libraries.sh PROGRAM...
set -eu
status=0
for program in "$@"; do
  [ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
  libs="$(ldd "$program")" || { echo "ldd failed on $program" >&2; exit 1; }
  gui="$(printf '%s\n' "$libs" | grep -E 'libQt6(Gui|Widgets|OpenGL|XcbQpa)\.so' || true)"
  if [ -n "$gui" ]; then
    echo "$(basename "$program") loads GUI libraries:" >&2
    printf '%s\n' "$gui" >&2
    status=1
  fi
done
exit $status
