#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error in it, its program and module carry no debug
# information, and installed into a fresh Debian 12 (debootstrap, minbase, no recommends) it runs
# there from /: the version, the parameter table, a render with the logo whose last frame must
# match the build tree's byte for byte, and an op dump naming what the build tree's names (run by
# its full path: the dump reads the program's own symbols from the path it was started by).
# Usage: check-package.sh BUILD_DIR (as root; downloads Debian 12's base system)
set -euo pipefail
build=$(realpath "$1")
deb=$(ls "$build"/fxhost_*_amd64.deb)
root=$build/package-root
command -v lintian >/dev/null || apt-get install -y -q lintian >/dev/null
lintian --fail-on error "$deb"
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
for elf in usr/bin/fxhost usr/lib/fxhost/libparticle.so; do
    if readelf -S -W "$root/$elf" | grep -q '\.debug_'; then
        echo "check-package: /$elf holds debug information" >&2
        exit 1
    fi
done
frames=(render --frames 30 --size 320x180 --set showdis=1 --jobs 1)
dump=(render --frames 2 --size 64x36 --jobs 1 --quiet -o null --dump-ops 1)
chroot "$root" bash -euc "cd / && fxhost --version && fxhost params >/dev/null &&
    rm -rf /tmp/frames /tmp/sheet.png &&
    fxhost ${frames[*]} -o /tmp/frames/ --contact-sheet /tmp/sheet.png 2>&1 | tee /tmp/log &&
    ! grep -q 'without time labels' /tmp/log && /usr/bin/fxhost ${dump[*]} >/tmp/ops"
here=$(mktemp -d)
trap 'cleanup; rm -rf "$here"' EXIT
"$build/fxhost" "${frames[@]}" -o "$here/" 2>/dev/null
cmp "$here/frame_00029.png" "$root/tmp/frames/frame_00029.png"
"$build/fxhost" "${dump[@]}" >"$here/ops"
diff "$here/ops" "$root/tmp/ops"
echo "check-package: $(basename "$deb") passes lintian, installs on Debian 12 and renders as the build tree does"
