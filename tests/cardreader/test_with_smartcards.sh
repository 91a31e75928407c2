#!/usr/bin/env bash
# with-smartcards, as scripts/run and scripts/demo use it: against the
# machine's pcscd when its socket is there, else beside a private pcscd with
# the test card, saying which on the console. Runs as root inside a private
# mount namespace of its own, where /run/pcscd is made to look either way.
#   test_with_smartcards.sh SOURCE BUILD
set -euo pipefail
source=$1
build=$2
if [[ -z "${KORVIDANE_SMARTCARDS_PRIVATE:-}" ]]; then
  source "$source/tests/support/private-mounts-or-skip"
  skip_without_private_mounts
  KORVIDANE_SMARTCARDS_PRIVATE=1 exec unshare -m --propagation private "$0" "$@"
fi
mkdir -p /run/pcscd
mount -t tmpfs korvidane-test-run /run/pcscd

failures=0
expect_eq() {
  if [[ "$2" != "$3" ]]; then
    echo "FAIL: $1"
    diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# What COMMAND sees: the reader list through the client library, or the
# socket variable and the card file.
probe='echo "socket=${PCSCLITE_CSOCK_NAME:-}"; if [ -n "${KORVIDANE_TESTCARD_DIR:-}" ]; then ls "$KORVIDANE_TESTCARD_DIR" | grep -x card0; fi'

out=$("$source/tools/testcard/with-smartcards" "$build" bash -c "$probe" 2>&1)
folder=$(sed -n 's|^Smart cards: pull it with rm \(.*\)/card0, insert.*|\1|p' <<<"$out")
expect_eq "without the machine's pcscd: a private one with the test card in reader A" \
  "Smart cards: no pcscd runs on this machine; a private pcscd with the test card (PIN 1234) in reader A.
Smart cards: pull it with rm $folder/card0, insert it again with touch $folder/card0
socket=/run/pcscd/pcscd.comm
card0" "$out"
expect_eq "the private pcscd's folder is removed afterwards" "" "$([[ -n "$folder" && -e "$folder" ]] && echo left)"

python3 -c 'import socket; s = socket.socket(socket.AF_UNIX); s.bind("/run/pcscd/pcscd.comm")'
out=$("$source/tools/testcard/with-smartcards" "$build" bash -c "$probe" 2>&1)
expect_eq "with the machine's pcscd: that one" "Smart cards: the machine's pcscd (/run/pcscd/pcscd.comm)
socket=" "$out"

if [[ $failures -eq 0 ]]; then
  echo "all checks passed"
else
  echo "$failures check(s) failed"
  exit 1
fi
