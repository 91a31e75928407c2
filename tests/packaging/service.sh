# Starting, asking and stopping an installed service (sourced after
# support.sh). The service runs on its fixed ports, so the tests that use
# this hold the ports' lock.

readonly copy_folder=/tmp/OSKENAKorvidane
# The request of a page of this machine that opens a session with the bank
# card reader.
readonly open_session='{"FunctionName":"KorvidaneEcho","LibDir":"WEBATM","ComName":"CardReader","minServerVersion":"1.3.23.1214","minLibVersion":"2.1.0.7"}'

# The card reader's answer to "ListReaders" beside the test card's pcscd.
readonly both_readers=$'Korvidane Test Reader A 00 00\nKorvidane Test Reader B 01 00'

# start_service EXECUTABLE OUTPUT: runs it in the background with its
# console in OUTPUT; its process id in service_pid. It is killed at exit
# should a check stop the test early.
start_service() {
    "$1" >"$2" 2>&1 &
    service_pid=$!
    at_exit+=("kill -KILL $service_pid 2>/dev/null")
}

# ask CERTIFICATE JSON: the service's reply on its first port to the request
# JSON from a page of this machine.
ask() {
    curl -sS --max-time 20 --cacert "$1" -H "Origin: https://localhost" \
        --data-urlencode "Parameter=$(printf %s "$2" | base64 -w0)" https://localhost:54417/
}

# wait_until_serving CERTIFICATE: true once the service started last
# answers a request, false when it ends first or after 20 seconds.
wait_until_serving() {
    local try
    for try in $(seq 100); do
        ask "$1" '{"FunctionName":"KorvidaneClose"}' >/dev/null 2>&1 && return 0
        kill -0 "$service_pid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# member REPLY NAME: the decoded value of one member of a reply.
member() {
    local encoded
    encoded=$(grep -o "\"$2\": *\"[^\"]*\"" <<<"$1" | sed 's/.*: *"\(.*\)"$/\1/') || true
    base64 -d <<<"$encoded"
}

# list_readers CERTIFICATE SESSION_ID: the result of "ListReaders" in a
# session.
list_readers() {
    member "$(ask "$1" "{\"FunctionName\":\"ListReaders\",\"SessionId\":\"$2\"}")" result
}

# stop_service: sends SIGTERM to the service started last and waits for
# its end; its exit code in service_status. After 20 seconds it is killed.
stop_service() {
    local try
    kill -TERM "$service_pid"
    for try in $(seq 200); do
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$service_pid" 2>/dev/null || true
    service_status=0
    wait "$service_pid" || service_status=$?
}

# console OUTPUT: the console lines without colours and time stamps.
console() {
    sed 's/\x1b\[[0-9;]*m//g; s/^\[[0-9]\{4\}-[0-9-]* [0-9:]*\]//' "$1"
}

# The lines with which shutdown releases the one session SESSION_ID.
release_lines() {
    local line
    for line in "[KorvidaneFinal] Start release all adapters" "Release session index: 0" \
        "Release Session id: $1" "Release AdapterName: CardReader" "Release Adapter Version: 3.0.0.0" \
        "Release Installer Version: " "Release adapter state: Success" "Delete adapter state: Success" \
        "[KorvidaneFinal] Release adapters success"; do
        echo "[KorvidaneSession][Normal] $line"
    done
}

# What the copy folder holds, one name per line.
copy_folder_content() {
    ls -A "$copy_folder" 2>/dev/null || true
}
