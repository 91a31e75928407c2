#!/usr/bin/env bash
# The installed manual pages render with man without a warning and name
# what they document; the executable answers --help and --version, and
# with either only, without starting the service.
source "$(dirname "$0")/support.sh"

prefix=$scratch/prefix
install_into "$prefix"

pages=(
    "8|OSKENAKorvidane|OSKENAKorvidane - local HTTPS bridge between web pages and native adapters"
    "1|korvidane-trust-certificate|korvidane-trust-certificate - let the user's browsers trust the Korvidane service"
)
for row in "${pages[@]}"; do
    IFS='|' read -r section name summary <<<"$row"
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man --warnings -M "$prefix/share/man" "$section" "$name" 2>"$scratch/warnings") ||
        fail "man $section $name: exit code $?"
    expect_eq "man $section $name renders without a warning" "" "$(cat "$scratch/warnings")"
    expect_eq "man $section $name names it" "       $summary" "$(sed -n '/^NAME$/{n;p}' <<<"$rendered")"
    for heading in SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" "SEE ALSO"; do
        expect_true "man $section $name has a $heading section" grep -qx "$heading" <<<"$rendered"
    done
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -M "$prefix/share/man" 8 OSKENAKorvidane 2>/dev/null)
for heading in SIGNALS PORTS JOURNAL ENVIRONMENT; do
    expect_true "the service's page has a $heading section" grep -qx "$heading" <<<"$page"
done

help_text="Usage: OSKENAKorvidane [--help | --version]

Korvidane's background service: web pages of the sites that deploy it drive
native adapters through it over HTTPS on 127.0.0.1 and ::1, ports 54417,
54517 and 54617. Without these options it runs in the foreground and writes
its console lines to standard output until SIGINT or SIGTERM.

  --help     show this text and exit
  --version  show the version and exit

See OSKENAKorvidane(8)."
# A service that started instead would run on: the time-out ends it (124).
answers=(
    "--help|$help_text"
    "--version|OSKENAKorvidane $KORVIDANE_VERSION"
)
for executable in "$KORVIDANE_EXECUTABLE" "$prefix/bin/OSKENAKorvidane"; do
    for row in "${answers[@]}"; do
        option=${row%%|*}
        status=0
        output=$(timeout 30 "$executable" "$option" 2>"$scratch/stderr") || status=$?
        expect_eq "$option: exit code" 0 "$status"
        expect_eq "$option: the text" "${row#*|}" "$output"
        expect_eq "$option: nothing on stderr" "" "$(cat "$scratch/stderr")"
    done
done

finish
