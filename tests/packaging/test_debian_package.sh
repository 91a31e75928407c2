#!/usr/bin/env bash
# cpack -G DEB: the package's files, its control fields with the packages
# of the libraries it links, lintian's verdict, and a clean install and
# removal with dpkg in a scratch root.
source "$(dirname "$0")/support.sh"

make_package "$scratch/out"
architecture=$(dpkg --print-architecture)
deb=$scratch/out/korvidane_${KORVIDANE_VERSION}_${architecture}.deb
expect_true "the package is named after its name, version and architecture" test -f "$deb"
[ -f "$deb" ] || finish

# ---- Files ---------------------------------------------------------------
contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sed 's|^\./usr/||' | sort)
expect_eq "the package holds the install layout under /usr" "$(expected_layout)" "$files"
expect_eq "the link in /usr/bin is relative" "./usr/bin/OSKENAKorvidane -> ../lib/korvidane/OSKENAKorvidane" \
    "$(awk '$6 == "./usr/bin/OSKENAKorvidane" { print $6, $7, $8 }' <<<"$contents")"
expect_eq "everything belongs to root" "" "$(awk '$2 != "root/root"' <<<"$contents")"

# ---- Control file --------------------------------------------------------
field() {
    dpkg-deb -f "$deb" "$1"
}
expect_eq "package name" korvidane "$(field Package)"
expect_eq "version" "$KORVIDANE_VERSION" "$(field Version)"
expect_eq "architecture" "$architecture" "$(field Architecture)"
expect_true "a maintainer is named" test -n "$(field Maintainer)"
expect_eq "certutil, the smart card daemon, the PKCS#11 modules and libsystemd are recommended" \
    "libnss3-tools, pcscd, p11-kit-modules, libsystemd0" "$(field Recommends)"

# ---- Debian's checks -----------------------------------------------------
# Root is told that lintian prefers another user; that note is no finding.
expect_eq "lintian finds nothing" "" \
    "$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v -x 'running with root privileges is not recommended!' || true)"
expect_eq "the copyright file names the licence" "License: Apache-2.0" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/korvidane/copyright | grep -m1 '^License:')"
expect_eq "the changelog's entry is this version's" "korvidane ($KORVIDANE_VERSION) unstable; urgency=medium" \
    "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/korvidane/changelog.gz | gzip -dc | head -1)"

# The Debian package that holds a library file, whichever of the merged
# /usr paths the loader reports.
owner_of() {
    { dpkg -S "$1" || dpkg -S "${1#/usr}" || dpkg -S "/usr$1"; } 2>/dev/null | head -1 | cut -d: -f1
}
# The files of the libraries that a binary names itself (not those that
# they in turn load), as the loader finds them.
linked_libraries() {
    local resolved soname
    resolved=$(ldd "$1")
    for soname in $(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        awk -v soname="$soname" '$1 == soname && $2 == "=>" { print $3 }' <<<"$resolved"
    done
}
depends=$(field Depends)
dpkg-deb -x "$deb" "$scratch/unpacked"
while read -r binary; do
    expect_true "${binary#"$scratch/unpacked"} carries no debugging symbols" \
        grep -q ', stripped$' <(file -b "$binary")
    while read -r library; do
        package=$(owner_of "$library")
        expect_true "$library (linked by ${binary#"$scratch/unpacked"}) is in a Debian package" test -n "$package"
        [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
            fail "the dependencies name $package for $library: $depends"
    done < <(linked_libraries "$binary")
done < <(find "$scratch/unpacked" -type f \( -name OSKENAKorvidane -o -name '*.dylib' \))

# ---- Installing and removing with dpkg -----------------------------------
root=$scratch/root
new_dpkg_root "$root"
expect_true "dpkg installs the package" dpkg_in "$root" -i "$deb" >/dev/null 2>&1
expect_eq "the installed files" "$(expected_layout)" "$(layout_of "$root/usr")"
expect_eq "the unit starts the executable in /usr" /usr/lib/korvidane/OSKENAKorvidane \
    "$(unit_value "$root/usr/lib/systemd/user/OSKENAKorvidane.service" ExecStart)"
expect_true "dpkg removes the package" dpkg_in "$root" -r korvidane >/dev/null 2>&1
expect_eq "nothing is left in /usr" "" "$(find "$root/usr" -mindepth 1 2>/dev/null)"
expect_eq "dpkg knows it as removed" "" "$(dpkg-query --root="$root" -W -f='${Status}' korvidane 2>/dev/null || true)"

finish
