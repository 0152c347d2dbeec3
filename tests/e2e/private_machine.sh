#!/bin/sh
# Runs a test binary, as root in namespaces of its own: a network where only loopback will be up,
# a process table holding only what the test starts (the test is its first process, and every
# process in it ends when the test does, killed or not) and a /tmp of its own, so display numbers
# and their lock files never meet another test's. Without root, or where namespaces are not
# allowed, the binary runs as it is.
run_private() {
  exec unshare --net --pid --fork --mount-proc --kill-child --propagation private \
    sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' private-machine "$@"
}
if [ "$(id -u)" = 0 ] && (run_private true) 2>/dev/null; then
  run_private "$@"
fi
exec "$@"
