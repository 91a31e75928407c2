#!/usr/bin/env bash
# The installed sample profile, put where the operators' section says, has
# the installed service write its log file where the sample says: the
# profile's own line and every console line.
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/service.sh"

prefix=$scratch/prefix
install_into "$prefix"
certificate=$prefix/lib/korvidane/data.dat
profile=$copy_folder/OSKENAKorvidane.ini

# The folder is shared with the other tests of the service: they hold the
# same lock, and the profile and its logs go again at exit.
mkdir -p -m 700 "$copy_folder"
expect_eq "the copy folder is the service's own" "700 $(id -u)" "$(stat -c '%a %u' "$copy_folder")"
cp "$prefix/share/doc/korvidane/OSKENAKorvidane.ini" "$profile"
at_exit+=("rm -f '$profile' '$copy_folder'/OSKENAKorvidane_*.log")

start_service "$prefix/bin/OSKENAKorvidane" "$scratch/console.txt"
wait_until_serving "$certificate" || fail "the service does not answer"
stop_service

expect_true "logging is on" \
    grep -qxF "[OSKENAKorvidane][Normal] Log state: Enable" <(console "$scratch/console.txt")
logs=("$copy_folder"/OSKENAKorvidane_[0-9]*.log)
expect_true "the log file carries the date in its name" test -f "${logs[0]}"
log_lines() {
    sed 's/^[0-9-]* [0-9:.]* //' "${logs[@]}" 2>/dev/null || true
}
# The profile is named as the service reached it, through its checked folder.
expect_true "the log names the profile it was switched on by" \
    grep -qE "^\[DEBUG\] \[[0-9]{5}-[0-9]{5}\] Log Enable '/.*/OSKENAKorvidane\.ini'$" <(log_lines)
expect_true "the log mirrors the console" \
    grep -qE "^\[DEBUG\] \[[0-9]{5}-[0-9]{5}\] \[OSKENAKorvidane\]\[Normal\] OSKENAKorvidane terminated\.$" <(log_lines)

finish
