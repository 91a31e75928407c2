#!/usr/bin/env bash
# A release configured with KORVIDANE_DEMO_ADAPTERS=OFF installs the
# service with the shipped adapters only. It is built in a scratch build folder
# from the same sources and key material, the executable only.
source "$(dirname "$0")/support.sh"

release=$scratch/build
cmake -S "$KORVIDANE_SOURCE" -B "$release" -G "$KORVIDANE_GENERATOR" \
    -DCMAKE_C_COMPILER="$KORVIDANE_C_COMPILER" -DCMAKE_CXX_COMPILER="$KORVIDANE_CXX_COMPILER" \
    -DKORVIDANE_TESTS=OFF -DKORVIDANE_DEMO_ADAPTERS=OFF \
    -DKORVIDANE_KEY_MATERIAL_DIR="$KORVIDANE_KEY_MATERIAL" >/dev/null
cmake --build "$release" --target OSKENAKorvidane korvidane_shipped_adapters -j 2 >/dev/null

prefix=$scratch/prefix
install_into "$prefix" "$release"
expect_eq "installed files with the shipped adapters only" "$(expected_layout no)" "$(layout_of "$prefix")"

finish
