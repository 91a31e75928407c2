# Shared by the packaging tests (sourced): checks that count failures, a
# scratch folder removed at exit, and the layout an install must produce.
# CTest sets KORVIDANE_BUILD (the build folder), KORVIDANE_SOURCE (the
# source tree) and KORVIDANE_ADAPTERS (yes when the demo adapters are
# installed).
set -euo pipefail

failures=0
scratch=$(mktemp -d /tmp/korvidane-test-XXXXXX)
# Tests add commands to run at exit, before the scratch folder goes.
at_exit=()

cleanup() {
    local command
    for command in "${at_exit[@]}"; do eval "$command" || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect_eq LABEL EXPECTED ACTUAL
expect_eq() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
    fi
}

# expect_true LABEL COMMAND...
expect_true() {
    local label=$1
    shift
    "$@" || fail "$label"
}

# Ends the test with its verdict.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}

# The files and links an install lays out, relative to its prefix.
expected_layout() {
    {
        printf '%s\n' bin/OSKENAKorvidane bin/korvidane-trust-certificate \
            lib/korvidane/OSKENAKorvidane lib/korvidane/data.dat \
            lib/systemd/user/OSKENAKorvidane.service share/doc/korvidane/OSKENAKorvidane.ini \
            lib/korvidane/WEBATM/CardReader.dylib lib/korvidane/WEBATM/CardReader.origins \
            lib/korvidane/TOOLKIT/CardReader.dylib lib/korvidane/TOOLKIT/CardReader.origins \
            lib/korvidane/TOOLKIT/SignPad.dylib lib/korvidane/TOOLKIT/SignPad.origins \
            share/doc/korvidane/changelog.gz share/doc/korvidane/copyright \
            share/man/man1/korvidane-trust-certificate.1.gz share/man/man8/OSKENAKorvidane.8.gz
    } | sort
}

# The files and links under a folder, relative to it, sorted.
layout_of() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
}

# install_into PREFIX [BUILD]: cmake --install of the build folder.
install_into() {
    cmake --install "${2:-$KORVIDANE_BUILD}" --prefix "$1" >/dev/null
}

# The value of KEY in a systemd unit file.
unit_value() {
    sed -n "s/^$2=//p" "$1"
}

# make_package FOLDER: the Debian package of the build folder, made in
# FOLDER; cpack's own lines only when it fails.
make_package() {
    local output
    output=$(cd "$scratch" && cpack -G DEB --config "$KORVIDANE_BUILD/CPackConfig.cmake" -B "$1" 2>&1) || {
        echo "$output"
        return 1
    }
}

# new_dpkg_root ROOT: an empty root folder with a dpkg database of its own.
new_dpkg_root() {
    mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
    touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}

# dpkg_in ROOT ARGUMENTS...: dpkg on such a root, which has none of the
# packages of the libraries the service links.
dpkg_in() {
    local root=$1
    shift
    dpkg --root="$root" --log=/dev/null --force-not-root --force-depends --force-script-chrootless "$@"
}
