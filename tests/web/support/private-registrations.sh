#!/usr/bin/env bash
# private-registrations.sh FOLDER COMMAND...: runs COMMAND in a private
# mount namespace in which p11-kit's system registration folders show
# FOLDER instead, so that a service started by COMMAND sees only the PKCS#11
# modules the test registers there. Needs root (unshare -m).
set -euo pipefail
folder=$1
shift
source "$(dirname "$0")/../../support/private-mounts-or-skip"
skip_without_private_mounts "$@"
mkdir -p "$folder"
exec unshare -m bash -c '
  folder=$1; shift
  for system in /usr/share/p11-kit/modules /etc/pkcs11/modules; do
    if [ -d "$system" ]; then mount --bind "$folder" "$system"; fi
  done
  exec "$@"' private-registrations "$folder" "$@"
