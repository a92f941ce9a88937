#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a command with KEST_UPDATE_SMALL_DISK naming an empty 1 MiB file system,
# mounted on MOUNT_POINT in a user and mount namespace of the command's own
# (nothing changes outside it). Exits 77 (skipped) where no such namespace
# can be made.
#   on-small-disk.sh MOUNT_POINT COMMAND [ARGS...]
set -eu
point="$1"; shift
mkdir -p "$point"
if ! unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no user and mount namespace can be made here"
  exit 77
fi
exec unshare --user --map-root-user --mount --propagation private sh -c '
  point="$1"; shift
  mount -t tmpfs -o size=1m,mode=0700 kest-small-disk "$point" || exit 77
  KEST_UPDATE_SMALL_DISK="$point" exec "$@"' sh "$point" "$@"
