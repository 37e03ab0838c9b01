#!/usr/bin/env bash
# Runs a command with a /tmp of its own, empty at the start, and fails when
# the command leaves anything there: the quick suite is to leave the machine
# as it found it. The command's /tmp is an empty directory of the machine's
# /tmp (the same file system, so that the tests run as they would), bound
# over /tmp in a mount namespace of the command's own: what other programs
# do in the shared /tmp meanwhile does not count. Where no mount namespace
# can be made (no CAP_SYS_ADMIN), the command runs on the machine's /tmp
# and this says that it did not look.
#   scripts/ci/tmpcheck.sh COMMAND [ARGUMENT...]
set -euo pipefail
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "tmpcheck: not checked: no mount namespace can be made here"
  exec "$@"
fi
own=$(mktemp -d /tmp/namesmith-tmpcheck.XXXXXX)
chmod 1777 "$own"
trap 'rm -rf "$own"' EXIT
status=0
unshare --mount --propagation private bash -c 'mount --bind "$0" /tmp && exec "$@"' \
  "$own" "$@" || status=$?
left=$(ls -A "$own")
if [ -n "$left" ]; then
  echo "tmpcheck: $1 left in /tmp:" $left
  [ "$status" -ne 0 ] || status=1
else
  echo "tmpcheck: $1 left /tmp as it found it"
fi
exit "$status"
