#!/usr/bin/env bash
# With standard output connected to the journal, as systemd connects a
# unit's, each console line reaches the journal with its priority (error 3,
# warning 4, normal 6) and without colour codes; with the same variable but
# output to a file, the bytes are the coloured ones. The journal is the
# test's own: a systemd-journald for a journal namespace of this test,
# removed at the end. A second service that finds the ports of a first
# taken writes all three kinds of line.
source "$(dirname "$0")/support.sh"
source "$(dirname "$0")/service.sh"

namespace=korvidanetest$$
sockets=/run/systemd/journal.$namespace
/lib/systemd/systemd-journald "$namespace" >"$scratch/journald.txt" 2>&1 &
journald=$!
at_exit+=("kill -TERM $journald 2>/dev/null; wait $journald 2>/dev/null")
at_exit+=("rm -rf $sockets /run/log/journal/*.$namespace /var/log/journal/*.$namespace")
# Ready once its stream socket takes a connection. journald needs the
# cgroup file system, which a bare chroot lacks: there the test is skipped.
journal_ready() {
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' \
        "$sockets/stdout" 2>/dev/null
}
for try in $(seq 100); do
    journal_ready && break
    kill -0 "$journald" 2>/dev/null || break
    sleep 0.1
done
if ! journal_ready; then
    echo "SKIP: systemd-journald cannot run here: $(cat "$scratch/journald.txt")"
    exit 77
fi

# Runs a command with its output connected to the journal as systemd
# connects a unit's: a stream with its header (identifier, unit, priority,
# level prefixes, no forwarding), and JOURNAL_STREAM naming that stream's
# device and inode.
#   python3 as_unit.py STREAM_SOCKET IDENTIFIER COMMAND...
cat >"$scratch/as_unit.py" <<'PYTHON'
import os, socket, sys
stream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
stream.connect(sys.argv[1])
stream.shutdown(socket.SHUT_RD)
stream.sendall(sys.argv[2].encode() + b"\n\n6\n1\n0\n0\n0\n")
os.dup2(stream.fileno(), 1)
os.dup2(stream.fileno(), 2)
output = os.fstat(1)
os.environ["JOURNAL_STREAM"] = "%d:%d" % (output.st_dev, output.st_ino)
os.execv(sys.argv[3], sys.argv[3:])
PYTHON

prefix=$scratch/prefix
install_into "$prefix"
command=$prefix/lib/korvidane/OSKENAKorvidane
start_service "$command" "$scratch/first.txt"
wait_until_serving "$prefix/lib/korvidane/data.dat" || fail "the first service does not answer"

tag=korvidane-journal-test
status=0
timeout 60 python3 "$scratch/as_unit.py" "$sockets/stdout" "$tag" "$command" || status=$?
expect_eq "the second service ends with the exit code of a failed start" 1 "$status"

# The journal's entries of the run: priority, a tab and the message, or
# "bytes" where the journal had to keep a message as bytes. The journal
# may store the stream's last lines a moment after the service has ended.
journal_entries() {
    journalctl --namespace="$namespace" -t "$tag" -o json --output-fields=PRIORITY,MESSAGE 2>/dev/null |
        python3 -c '
import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    message = entry["MESSAGE"]
    print(entry["PRIORITY"] + "\t" + (message if isinstance(message, str) else "bytes"))
'
}
for try in $(seq 100); do
    entries=$(journal_entries || true)
    grep -q 'OSKENAKorvidane terminated\.$' <<<"$entries" && break
    sleep 0.1
done
# The time stamp that starts each line is left out.
without_time=$(sed 's/\t\[[0-9]\{4\}-[0-9-]* [0-9:]*\]/\t/' <<<"$entries")
holder="Port held by: process $service_pid (OSKENAKorvidane) of user $(id -un)"
rows=(
    "6|[OSKENAKorvidane][Normal] Support port: 54417 54517 54617"
    "6|[KorvidaneSession][Normal] Korvidane Version: 1.3.23.1214"
    "4|[KorvidaneSession][Warning] OSKENAKorvidane at 127.0.0.1:54417 launch state: Fail"
    "4|[KorvidaneSession][Warning] $holder"
    "3|[KorvidaneSession][Error] Exception: OSKENAKorvidane initialization: Failed"
    "6|[KorvidaneSession][Normal] OSKENAKorvidane terminated."
)
for row in "${rows[@]}"; do
    priority=${row%%|*}
    text=${row#*|}
    expect_true "priority $priority: $text" grep -qxF "$priority"$'\t'"$text" <<<"$without_time"
done
expect_eq "no entry is kept as bytes (no colour codes)" "" "$(grep -P '\tbytes$' <<<"$entries" || true)"
expect_eq "no entry keeps a priority mark in its text" "" "$(grep -P '\t<\d>' <<<"$entries" || true)"
expect_true "the banner is an entry of its own" grep -qxP '6\t\*+Korvidane\*+' <<<"$entries"

# The same variable with output to a file: the console bytes are the
# coloured ones, without priority marks.
status=0
JOURNAL_STREAM=$(stat -L -c %d:%i "$sockets/stdout") timeout 60 "$command" >"$scratch/file.txt" 2>&1 ||
    status=$?
expect_eq "with output to a file the service ends the same way" 1 "$status"
expect_eq "with output to a file a line is coloured as on a terminal" \
    $'\x1b[1m[KorvidaneSession][Error] Exception: \x1b[0m\x1b[31mOSKENAKorvidane initialization: Failed\x1b[0m' \
    "$(sed 's/^\x1b\[1m\[[0-9]\{4\}-[0-9-]* [0-9:]*\]\x1b\[0m//' "$scratch/file.txt" | grep -F 'Exception: ')"
expect_eq "with output to a file no line has a priority mark" "" "$(grep -E '^<[0-9]>' "$scratch/file.txt" || true)"

stop_service
expect_eq "the first service ends with exit code 0" 0 "$service_status"

finish
