#!/bin/sh
# Runs a test binary, as root in namespaces of its own: a network where only loopback will be up,
# a process table holding only what the test starts (the test is its first process, and every
# process in it ends when the test does, killed or not) and a /tmp of its own, so display numbers
# and their lock files never meet another test's. The X servers' compiled keymaps get a folder of
# their own too: they are named after the display number, the same in every private machine, and
# a server whose keymap another one replaces while it loads it does not start. A checkout or
# build under /tmp stays visible: the folders of /tmp that hold this script, the binary and the
# working folder are bound into the new /tmp. Without root, or where namespaces are not allowed,
# the binary runs as it is; so does a listing of its tests, which the build asks for.

# The first folder below /tmp on the way to the given path, if the path lies under /tmp.
folder_under_tmp() {
  case "$1" in
    /tmp/?*) kept=${1#/tmp/}; echo "${kept%%/*}" ;;
  esac
}

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

# One a line.
PRIVATE_MACHINE_KEPT=$(
  for path in "$(readlink -f "$(dirname "$0")")" "$(readlink -f "$(dirname "$1")")" "$(readlink -f .)"; do
    folder_under_tmp "$path"
  done | sort -u
)
export PRIVATE_MACHINE_KEPT

# Descriptor 3 keeps the shared /tmp reachable after the new one covers it.
run_private() {
  exec unshare --net --pid --fork --mount-proc --kill-child \
    --propagation private sh -c '
      exec 3</tmp &&
      mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
      if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb || exit 1; fi
      IFS="
"
      for kept in $PRIVATE_MACHINE_KEPT; do
        mkdir "/tmp/$kept" && mount --no-canonicalize --rbind "/proc/self/fd/3/$kept" "/tmp/$kept" || exit 1
      done
      unset PRIVATE_MACHINE_KEPT
      exec 3<&- "$@"' private-machine "$@"
}

if [ "$(id -u)" = 0 ] && (run_private true) 2>/dev/null; then
  run_private "$@"
fi
unset PRIVATE_MACHINE_KEPT
exec "$@"
