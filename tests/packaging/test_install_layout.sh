#!/usr/bin/env bash
# cmake --install lays out the service's folder, the link to its
# executable, the trust script, the sample profile and a user unit that
# names the installed executable.
source "$(dirname "$0")/support.sh"

prefix=$scratch/prefix
install_into "$prefix"

expect_eq "installed files" "$(expected_layout)" "$(layout_of "$prefix")"

link=$prefix/bin/OSKENAKorvidane
expect_true "bin/OSKENAKorvidane is a link" test -L "$link"
expect_eq "the link is relative, so it holds wherever the prefix moves" \
    ../lib/korvidane/OSKENAKorvidane "$(readlink "$link")"
expect_eq "the link leads to the executable" \
    "$(readlink -f "$prefix/lib/korvidane/OSKENAKorvidane")" "$(readlink -f "$link")"

folder=$prefix/lib/korvidane
expect_true "the executable can be run" test -x "$folder/OSKENAKorvidane"
expect_true "data.dat is the build's certificate" \
    cmp -s "$folder/data.dat" "$KORVIDANE_BUILD/service/data.dat"
expect_eq "data.dat is readable by all and executable by none" 644 "$(stat -c %a "$folder/data.dat")"
for adapter in WEBATM/CardReader.dylib TOOLKIT/CardReader.dylib TOOLKIT/SignPad.dylib; do
    [ -e "$folder/$adapter" ] || continue
    expect_true "$adapter is the build's shipped adapter" cmp -s "$folder/$adapter" "$KORVIDANE_BUILD/run/$adapter"
done

unit=$prefix/lib/systemd/user/OSKENAKorvidane.service
expect_eq "the unit starts the installed executable" "$folder/OSKENAKorvidane" \
    "$(unit_value "$unit" ExecStart)"
expect_eq "the unit restarts the service when it fails" on-failure "$(unit_value "$unit" Restart)"
expect_eq "the unit stops the service with SIGTERM" SIGTERM "$(unit_value "$unit" KillSignal)"
expect_eq "the unit keeps the shared /tmp" no "$(unit_value "$unit" PrivateTmp)"
expect_eq "the unit starts with the user's session" default.target "$(unit_value "$unit" WantedBy)"
expect_eq "the unit starts after pcscd's socket" pcscd.socket "$(unit_value "$unit" After)"
expect_eq "the unit gives up after three failed starts within a minute" "60 3" \
    "$(unit_value "$unit" StartLimitIntervalSec) $(unit_value "$unit" StartLimitBurst)"
expect_eq "the unit names the service's manual page" "man:OSKENAKorvidane(8)" "$(unit_value "$unit" Documentation)"
expect_true "the unit's manual page is installed" test -f "$prefix/share/man/man8/OSKENAKorvidane.8.gz"
# verify also opens the unit's Documentation= page with man: the installed one.
expect_eq "systemd accepts the unit without a complaint" "" \
    "$(MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1 || echo "exit code $?")"

# A relative prefix is taken from the folder the install runs in.
(cd "$scratch" && install_into relative)
expect_eq "a relative prefix gives a unit with the absolute path" \
    "$scratch/relative/lib/korvidane/OSKENAKorvidane" \
    "$(unit_value "$scratch/relative/lib/systemd/user/OSKENAKorvidane.service" ExecStart)"

# The launchd agent is installed on macOS only; its template is checked.
plist=$KORVIDANE_SOURCE/packaging/org.korvidane.OSKENAKorvidane.plist.in
plist_value() {
    xmllint --xpath "$1" "$plist" 2>&1
}
expect_eq "the agent is well-formed XML" "" "$(xmllint --noout "$plist" 2>&1)"
expect_eq "the agent's label" org.korvidane.OSKENAKorvidane \
    "$(plist_value 'string(/plist/dict/key[.="Label"]/following-sibling::*[1])')"
expect_eq "the agent starts at load" true \
    "$(plist_value 'name(/plist/dict/key[.="RunAtLoad"]/following-sibling::*[1])')"
expect_eq "the agent is kept alive unless it ends normally" false \
    "$(plist_value 'name(/plist/dict/key[.="KeepAlive"]/following-sibling::dict[1]/key[.="SuccessfulExit"]/following-sibling::*[1])')"
expect_eq "the agent runs the installed executable with its output in the user's logs" \
    'exec "@KORVIDANE_EXECUTABLE@" >> "$HOME/Library/Logs/OSKENAKorvidane.log" 2>&1' \
    "$(plist_value 'string(/plist/dict/key[.="ProgramArguments"]/following-sibling::array[1]/string[3])')"

finish
