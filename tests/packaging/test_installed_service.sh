#!/usr/bin/env bash
# The installed service at work: started as its unit starts it (or through
# the link in bin), from a cmake --install prefix and from the Debian
# package unpacked by dpkg, it serves a session with the bank card reader
# over HTTPS and ends on SIGTERM with the session released, its working
# copy deleted and exit code 0.
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/service.sh"

prefix=$scratch/prefix
install_into "$prefix"

root=$scratch/root
make_package "$scratch/deb"
new_dpkg_root "$root"
dpkg_in "$root" -i "$scratch"/deb/korvidane_*.deb >/dev/null 2>&1

unit=lib/systemd/user/OSKENAKorvidane.service
# label|the service's folder|the command that starts it
starts=(
    "the unit's command, installed by cmake|$prefix/lib/korvidane|$(unit_value "$prefix/$unit" ExecStart)"
    "the link in bin, installed by cmake|$prefix/lib/korvidane|$prefix/bin/OSKENAKorvidane"
    "the unit's command, installed by dpkg|$root/usr/lib/korvidane|$root$(unit_value "$root/usr/$unit" ExecStart)"
)

for row in "${starts[@]}"; do
    IFS='|' read -r label folder command <<<"$row"
    certificate=$folder/data.dat
    output=$scratch/console.txt
    start_service "$command" "$output"
    if ! wait_until_serving "$certificate"; then
        fail "$label: the service does not answer"
        stop_service
        console "$output" | tail -20
        continue
    fi
    expect_true "$label: the service finds its own folder" \
        grep -qxF "[OSKENAKorvidane][Normal] Execute path: $folder" <(console "$output")

    reply=$(ask "$certificate" "$open_session")
    session=$(member "$reply" SessionID)
    expect_eq "$label: the session is opened" 0 "$(member "$reply" result)"
    expect_eq "$label: the card reader's version" 3.0.0.0 "$(member "$reply" LibVersion)"
    expect_true "$label: a session identifier" grep -qE '^[0-9A-Z]{8}_SID$' <<<"$session"
    expect_eq "$label: the session's working copy" "CardReader-$session.dylib" "$(copy_folder_content)"

    expect_eq "$label: the card reader answers in the session" "$both_readers" \
        "$(list_readers "$certificate" "$session")"

    stop_service
    expect_eq "$label: SIGTERM ends the service with exit code 0" 0 "$service_status"
    expect_eq "$label: shutdown releases the session" "$(release_lines "$session")" \
        "$(console "$output" | grep -A8 -xF '[KorvidaneSession][Normal] [KorvidaneFinal] Start release all adapters' | head -9)"
    expect_eq "$label: the copy folder is left empty" "" "$(copy_folder_content)"
done

finish
