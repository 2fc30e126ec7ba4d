#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 (debootstrap, minbase, no recommends) and
# runs it there from /: the version, the parameter table, and a render with the logo whose last
# frame must match the build tree's byte for byte.
# Usage: check-package.sh BUILD_DIR (as root; downloads Debian 12's base system)
set -euo pipefail
build=$(realpath "$1")
deb=$(ls "$build"/fxhost_*_amd64.deb)
root=$build/package-root
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null
[[ -x $root/usr/bin/apt-get ]] ||
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
cleanup() { umount "$root/proc" 2>/dev/null || true; }
trap cleanup EXIT
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/fxhost.deb"
chroot "$root" bash -c 'apt-get update -q >/dev/null &&
    apt-get install -y -q --no-install-recommends --reinstall /tmp/fxhost.deb >/dev/null'
frames=(render --frames 30 --size 320x180 --set showdis=1 --jobs 1)
chroot "$root" bash -euc "cd / && fxhost --version && fxhost params >/dev/null &&
    rm -rf /tmp/frames /tmp/sheet.png &&
    fxhost ${frames[*]} -o /tmp/frames/ --contact-sheet /tmp/sheet.png 2>&1 | tee /tmp/log &&
    ! grep -q 'without time labels' /tmp/log"
here=$(mktemp -d)
trap 'cleanup; rm -rf "$here"' EXIT
"$build/fxhost" "${frames[@]}" -o "$here/" 2>/dev/null
cmp "$here/frame_00029.png" "$root/tmp/frames/frame_00029.png"
echo "check-package: $(basename "$deb") installs on Debian 12 and renders as the build tree does"
