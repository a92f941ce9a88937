#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a throwaway prefix and runs the command-line client
# from there: the bundle layout, the libraries found through $ORIGIN/../Library
# (not the build tree), the installed text tables, and a demo that says it
# needs the build tree instead of failing obscurely.
#   check_install_tree.sh CMAKE BUILD_DIR
set -eu
cmake="$1"; build="$2"
prefix="$(mktemp -d /tmp/kest-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install tree: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
contents="$prefix/KestVPN-Client.app/Contents"
for f in Info.plist MacOS/kestvpn Library/libtandem.so.1 Library/libjotter.so.1 \
         Resources/en.lproj/Localizable.strings Resources/zh-Hans.lproj/Localizable.strings \
         Resources/en.lproj/Cli.strings Resources/zh-Hans.lproj/Cli.strings; do
  [ -e "$contents/$f" ] || fail "$f is missing"
done
# The manual page and the completions beside the bundle.
for f in share/man/man1/kestvpn.1 share/bash-completion/completions/kestvpn share/zsh/site-functions/_kestvpn; do
  [ -s "$prefix/$f" ] || fail "$f is missing"
done
bash -n "$prefix/share/bash-completion/completions/kestvpn" || fail "bash completion does not parse"
words="$(bash -c ". '$prefix/share/bash-completion/completions/kestvpn'; COMP_WORDS=(kestvpn pro); COMP_CWORD=1; _kestvpn; echo \"\${COMPREPLY[*]}\"")"
[ "$words" = "profiles proxy" ] || fail "bash completion of 'pro' gave: $words"
if command -v zsh >/dev/null; then zsh -n "$prefix/share/zsh/site-functions/_kestvpn" || fail "zsh completion does not parse"; fi
if command -v groff >/dev/null; then
  man="$(groff -man -Tascii -P-cbu -ww "$prefix/share/man/man1/kestvpn.1" 2>&1)" || fail "manual page does not format"
  echo "$man" | grep -q "warning" && fail "manual page: $man"
  echo "$man" | grep -q "EXIT STATUS" || fail "manual page has no exit status"
fi
grep -q "<string>com.varnel.sslvpnclient.KestVPN</string>" "$contents/Info.plist" || fail "Info.plist has no identifier"

libs="$(ldd "$contents/MacOS/kestvpn")"
for lib in libtandem.so.1 libjotter.so.1; do
  echo "$libs" | grep -q "$lib => $contents/MacOS/../Library/$lib" || fail "$lib not taken from the tree: $libs"
done

# The usage line is built in; the sentence after it comes from the installed table.
help="$(LC_ALL= LC_MESSAGES= LANG=en_US.UTF-8 "$contents/MacOS/kestvpn" --help)" || fail "--help failed"
echo "$help" | grep -q "kestvpn \[--store DIR\] \[--verbose\] COMMAND" || fail "no usage line: $help"
echo "$help" | grep -q "Each command explains itself with --help" || fail "no text from the installed table: $help"

if demo="$(LANG=en_US.UTF-8 "$contents/MacOS/kestvpn" demo 2>&1)"; then fail "demo succeeded without its stand-ins"; fi
echo "$demo" | grep -q "the demo runs from the build tree only" || fail "demo does not say it needs the build tree: $demo"
echo "install tree: ok"
