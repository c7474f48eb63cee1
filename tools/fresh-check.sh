#!/usr/bin/env bash
# Tries the README's two commands (build, then test) as a new user would, on a fresh minimal
# Debian: makes a root with debootstrap (--variant=minbase bookworm), clones this repository
# into it, runs the commands there as root in a chroot, and says what failed.
#   tools/fresh-check.sh [ROOT]     ROOT: where the new root goes (default /tmp/segscope-fresh)
# Needs root, debootstrap (installed if missing) and the network to the Debian mirror. The
# clone is of what is committed (HEAD), as CI sees it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/tmp/segscope-fresh}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
log=$root.log

[ "$(id -u)" = 0 ] || { echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }
command -v debootstrap >/dev/null || apt-get install -y debootstrap >/dev/null

mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

# A root of our own only: an earlier one is made anew.
if [ -e "$root" ]; then
    [ -e "$root/.segscope-fresh" ] || { echo "fresh-check: $root exists and is not ours" >&2; exit 2; }
    rm -rf --one-file-system "$root"
fi
echo "== debootstrap --variant=minbase bookworm $root (log: $log)"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$log" 2>&1 ||
    { echo "fresh-check: debootstrap failed, see $log" >&2; exit 1; }
touch "$root/.segscope-fresh"

# The root a mount of its own, as a system's root is: a test that gives the programs an /etc of
# its own in a private mount namespace needs one.
mount --bind "$root" "$root"
mounted+=("$root")
for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$root/$m"
    mounted+=("$root/$m")
done
mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")  # Chromium's shared memory
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Certificates of this machine's own authorities (a network that inspects TLS has one): the new
# root's programs trust what this machine trusts, as the user's machine would.
extra_ca=
if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    cat /usr/local/share/ca-certificates/*.crt > "$root/etc/local-ca.pem"
    extra_ca=/etc/local-ca.pem
fi

# The repository as committed, cloned where a new user would have it.
git clone -q "$repo" "$root/root/segscope"

# The README's two commands: its indented lines that start with apt-get update.
mapfile -t cmds < <(grep -E '^    apt-get update' "$repo/README.md" | sed 's/^    //')
[ ${#cmds[@]} -eq 2 ] || { echo "fresh-check: expected 2 commands in the README, found ${#cmds[@]}" >&2; exit 2; }

status=0
names=(build test)
for i in 0 1; do
    echo "== ${names[$i]}: ${cmds[$i]}"
    start=$(date +%s)
    if chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive TERM=dumb ${extra_ca:+NODE_EXTRA_CA_CERTS=$extra_ca} \
        bash -c "cd /root/segscope && ${cmds[$i]}" >> "$log" 2>&1; then
        echo "   ok ($(( $(date +%s) - start )) s)"
    else
        rc=$?
        echo "   FAILED with status $rc ($(( $(date +%s) - start )) s); the end of $log:"
        tail -n 40 "$log" | sed 's/^/   | /'
        # The tests that failed, when it got as far as ctest.
        grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|Subprocess|SEGFAULT|Not Run)' "$log" | sed 's/^/   failed test: /' || true
        status=1
        break
    fi
done
[ $status = 0 ] && echo "== both commands passed on a fresh minimal Debian"
exit $status
