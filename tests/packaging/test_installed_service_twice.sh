#!/usr/bin/env bash
# A second installed service on a machine where one already runs finds
# every port taken, says so, names the process that holds them and ends,
# and the first serves on: its session and its working copy stay as they
# were.
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/service.sh"

prefix=$scratch/prefix
install_into "$prefix"
command=$(unit_value "$prefix/lib/systemd/user/OSKENAKorvidane.service" ExecStart)
certificate=$prefix/lib/korvidane/data.dat

start_service "$command" "$scratch/first.txt"
first_pid=$service_pid
wait_until_serving "$certificate" || fail "the first service does not answer"
session=$(member "$(ask "$certificate" "$open_session")" SessionID)

second_status=0
timeout 60 "$command" >"$scratch/second.txt" 2>&1 || second_status=$?
expect_eq "the second service ends with the exit code of a failed start" 1 "$second_status"
holder="[KorvidaneSession][Warning] Port held by: process $first_pid (OSKENAKorvidane) of user $(id -un)"
expected=$(for address in 127.0.0.1:54417 [::1]:54417 127.0.0.1:54517 [::1]:54517 127.0.0.1:54617 [::1]:54617; do
    echo "[KorvidaneSession][Warning] OSKENAKorvidane at $address launch state: Fail"
    echo "$holder"
done)
expect_eq "the second service reports every listener failed and who holds its port" "$expected" \
    "$(console "$scratch/second.txt" | grep -F -e 'launch state: ' -e 'Port held by: ')"
expect_true "the second service names the taken port" \
    grep -qF "Failed to bind to port 54417: Address already in use" "$scratch/second.txt"
expect_true "the second service gives up" \
    grep -qxF "[KorvidaneSession][Error] Exception: OSKENAKorvidane initialization: Failed" <(console "$scratch/second.txt")

expect_eq "the first service's working copy is left alone" "CardReader-$session.dylib" "$(copy_folder_content)"
expect_eq "the first service still serves its session" "$both_readers" \
    "$(list_readers "$certificate" "$session")"

service_pid=$first_pid
stop_service
expect_eq "the first service ends with exit code 0" 0 "$service_status"
expect_eq "the copy folder is left empty" "" "$(copy_folder_content)"

finish
