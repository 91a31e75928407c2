#!/usr/bin/env bash
# A release configured with KORVIDANE_DEMO_ADAPTERS=OFF installs the
# service with the shipped adapters only, builds without stray output and
# uninstalls again. It is built in a scratch build folder from the same
# sources and key material: the executable, the shipped adapters and the
# documentation.
source "$(dirname "$0")/support.sh"

release=$scratch/build
cmake -S "$KORVIDANE_SOURCE" -B "$release" -G "$KORVIDANE_GENERATOR" \
    -DCMAKE_C_COMPILER="$KORVIDANE_C_COMPILER" -DCMAKE_CXX_COMPILER="$KORVIDANE_CXX_COMPILER" \
    -DKORVIDANE_TESTS=OFF -DKORVIDANE_DEMO_ADAPTERS=OFF \
    -DKORVIDANE_KEY_MATERIAL_DIR="$KORVIDANE_KEY_MATERIAL" >/dev/null
build_output=$(cmake --build "$release" --target OSKENAKorvidane korvidane_shipped_adapters documentation -j 2 2>&1)
# Ninja shows its steps as "[n/total] ..."; any other line is a stray print
# of a tool the build runs.
if [ "$KORVIDANE_GENERATOR" = Ninja ]; then
    expect_eq "the build prints its steps only" "" "$(grep -Ev '^\[[0-9]+/[0-9]+\] ' <<<"$build_output" || true)"
fi

prefix=$scratch/prefix
install_into "$prefix" "$release"
expect_eq "installed files with the shipped adapters only" "$(expected_layout no)" "$(layout_of "$prefix")"

# The uninstall target takes off what the install laid out (this build
# folder is the test's own, so its install manifest is this install's).
# What others put into the same folders stays, and so do those folders.
printf 'kept\n' >"$prefix/bin/other-tool"
mkdir -p "$prefix/share/doc/other"
printf 'kept\n' >"$prefix/share/doc/other/README"
uninstall_output=$(cmake --build "$release" --target uninstall 2>&1) || fail "uninstall: $uninstall_output"
expect_eq "after uninstalling only the others' files are left" \
    "$(printf '%s\n' bin/other-tool share/doc/other/README)" "$(layout_of "$prefix")"
expect_eq "the service's own folders are gone, the shared ones stay" \
    "$(printf '%s\n' . ./bin ./lib ./lib/systemd ./lib/systemd/user ./share ./share/doc ./share/doc/other ./share/man ./share/man/man1 ./share/man/man8)" \
    "$(cd "$prefix" && find . -type d | sort)"

finish
