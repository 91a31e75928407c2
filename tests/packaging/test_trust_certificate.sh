#!/usr/bin/env bash
# trust-certificate against real NSS databases in a scratch folder: what
# certutil sees after adding and removing, the browsers' own stores in a
# home folder, the installed copy with the installed data.dat, and the
# inputs it refuses.
source "$(dirname "$0")/support.sh"

trust=$KORVIDANE_SOURCE/scripts/trust-certificate
certificate=$KORVIDANE_BUILD/service/data.dat
readonly nickname="Korvidane localhost"

new_database() {
    mkdir -p "$1"
    certutil -N -d "sql:$1" --empty-password
}

# The certificates in a database: nickname and trust, one per line.
listing() {
    certutil -L -d "sql:$1" | sed -n '5,$p' | sed 's/  */ /g; s/ $//'
}

# The PEM text of the trusted certificate, empty when there is none.
trusted_pem() {
    certutil -L -d "sql:$1" -n "$nickname" -a 2>/dev/null | tr -d '\r' || true
}

# ---- Adding, replacing and removing in a named database -----------------
db=$scratch/db
new_database "$db"
expect_eq "adding names the store it changed" "Trusted $certificate in $db" \
    "$("$trust" --database "$db" "$certificate")"
expect_eq "the certificate is listed as a trusted peer for TLS servers" \
    "$nickname P,," "$(listing "$db")"
expect_eq "certutil validates it for a TLS server" "certutil: certificate is valid" \
    "$(certutil -V -u V -d "sql:$db" -n "$nickname" 2>&1)"
expect_true "it is the certificate for localhost" \
    grep -q 'DNS name: "localhost"' <(certutil -L -d "sql:$db" -n "$nickname")
expect_eq "the stored certificate is data.dat" "$(tr -d '\r' <"$certificate")" "$(trusted_pem "$db")"

# Another build's certificate replaces the earlier one.
other=$scratch/other
new_database "$other"
certutil -S -d "sql:$other" -n other -s CN=localhost -x -t ",," -z <(head -c 64 /dev/urandom) >/dev/null 2>&1
certutil -L -d "sql:$other" -n other -a >"$scratch/other.pem"
"$trust" --database "$db" "$scratch/other.pem" >/dev/null
expect_eq "a new certificate replaces the old one" "$nickname P,," "$(listing "$db")"
expect_eq "the replacement is the new certificate" "$(tr -d '\r' <"$scratch/other.pem")" "$(trusted_pem "$db")"

expect_eq "removing names the store it changed" "Removed the certificate from $db" \
    "$("$trust" --remove --database "$db")"
expect_eq "after removing the certificate is gone" "" "$(listing "$db")"
expect_eq "removing again changes nothing and says so" \
    "Not trusted in $db; nothing to remove" "$("$trust" --remove --database "$db")"

# ---- The browsers' own stores in the user's home folder -----------------
home=$scratch/home
chromium=$home/.pki/nssdb
release=$home/.mozilla/firefox/abcd1234.default-release
nightly=$home/.mozilla/firefox/efgh5678.nightly
new_database "$chromium"
new_database "$release"
new_database "$nightly"
mkdir -p "$home/.mozilla/firefox/Crash Reports"
expect_eq "every store of the home folder is changed and named" \
    "$(printf 'Trusted %s in %s\n' "$certificate" "$chromium" "$certificate" "$release" "$certificate" "$nightly")" \
    "$(HOME=$home "$trust" "$certificate")"
for store in "$chromium" "$release" "$nightly"; do
    expect_eq "trusted in $store" "$nickname P,," "$(listing "$store")"
done
HOME=$home "$trust" --remove >/dev/null
for store in "$chromium" "$release" "$nightly"; do
    expect_eq "removed from $store" "" "$(listing "$store")"
done

# ---- A home without a store: Chromium's is made on request --------------
# A headless Chromium never makes ~/.pki/nssdb, so the script offers to.
made_home=$scratch/made-home
made=$made_home/.pki/nssdb
expect_eq "--create makes Chromium's store and names it" \
    "$(printf 'Made the NSS database %s\nTrusted %s in %s' "$made" "$certificate" "$made")" \
    "$(HOME=$made_home "$trust" --create "$certificate")"
expect_eq "the made store holds the certificate" "$nickname P,," "$(listing "$made")"
expect_eq "the made store is the user's alone" 700 "$(stat -c %a "$made")"
expect_eq "with a store there, --create makes no other" "Trusted $certificate in $made" \
    "$(HOME=$made_home "$trust" --create "$certificate")"

# At a terminal the user is asked; script(1) gives the script one. The
# terminal echoes the answer before or after the question, as it arrives,
# so what follows the question is compared with that echo taken out.
asked() {
    local answer=$1 home=$2
    printf '%s\n' "$answer" |
        HOME=$home script -qec "$(printf '%q ' "$trust" "$certificate")" /dev/null | tr -d '\r' || true
}
refused="trust-certificate: no browser certificate store found in ~/.pki/nssdb or ~/.mozilla/firefox; run this again with --create to make Chromium's"
answers=(
    "y|yes|Made the NSS database HOME/.pki/nssdb^Trusted $certificate in HOME/.pki/nssdb"
    "n|no|$refused"
    "|an empty answer|$refused"
)
for row in "${answers[@]}"; do
    IFS='|' read -r answer label expected <<<"$row"
    asked_home=$scratch/asked-$label
    mkdir -p "$asked_home"
    question="No browser certificate store found. Make Chromium's $asked_home/.pki/nssdb now? [y/N] "
    output=$(asked "$answer" "$asked_home")
    expect_true "$label: the user is asked" grep -qF "$question" <<<"$output"
    after=${output#*"$question"}
    after=${after#"$answer"$'\n'}
    expected=${expected//HOME/$asked_home}
    expect_eq "$label: what follows the question" "${expected//^/$'\n'}" "$after"
    if [ "$answer" = y ]; then
        expect_eq "$label: the store holds the certificate" "$nickname P,," "$(listing "$asked_home/.pki/nssdb")"
    else
        expect_eq "$label: no store is made" "" "$(ls -A "$asked_home")"
    fi
done

# ---- The installed copy takes the installed data.dat --------------------
prefix=$scratch/prefix
install_into "$prefix"
installed=$prefix/lib/korvidane/data.dat
expect_eq "the installed script trusts the installed certificate" "Trusted $installed in $db" \
    "$("$prefix/bin/korvidane-trust-certificate" --database "$db")"
expect_eq "the installed certificate is the stored one" "$(tr -d '\r' <"$installed")" "$(trusted_pem "$db")"
"$trust" --remove --database "$db" >/dev/null

# ---- The guide's certutil command makes the script's entry --------------
# A certificate trusted by hand as the guide says is the one the script
# replaces and removes.
guide_nickname=$(sed -n 's/.*`certutil -d sql:[^`]* -n "\([^"]*\)" .*/\1/p' "$KORVIDANE_SOURCE/docs/protocol.md")
expect_eq "the guide's nickname is the script's" "$nickname" "$guide_nickname"
certutil -A -d "sql:$db" -n "$guide_nickname" -t "P,," -i "$certificate"
expect_eq "the script removes what the guide's command added" "Removed the certificate from $db" \
    "$("$trust" --remove --database "$db")"
expect_eq "after removing nothing the guide added is left" "" "$(listing "$db")"

# ---- What it refuses -----------------------------------------------------
printf 'not a certificate\n' >"$scratch/text.dat"
: >"$scratch/empty.dat"
printf -- '-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIB8=\n-----END PRIVATE KEY-----\n' >"$scratch/key.pem"
mkdir -p "$scratch/plain-folder" "$scratch/empty-home"

refusals=(
    "a text file|$scratch/text.dat is not a certificate|--database $db $scratch/text.dat"
    "an empty file|$scratch/empty.dat is not a certificate|--database $db $scratch/empty.dat"
    "a private key|$scratch/key.pem is not a certificate|--database $db $scratch/key.pem"
    "a missing file|$scratch/missing.dat: no such file|--database $db $scratch/missing.dat"
    "a missing database|$scratch/nowhere holds no NSS certificate database (cert9.db)|--database $scratch/nowhere $certificate"
    "a folder without a database|$scratch/plain-folder holds no NSS certificate database (cert9.db)|--database $scratch/plain-folder $certificate"
    "a home without browser stores|no browser certificate store found in ~/.pki/nssdb or ~/.mozilla/firefox; run this again with --create to make Chromium's|$certificate"
    "removing from a home without browser stores|no browser certificate store found in ~/.pki/nssdb or ~/.mozilla/firefox; nothing to remove|--remove"
    "making a store to remove from|--remove makes no store|--remove --create"
    "making a store for a file that is no certificate|$scratch/text.dat is not a certificate|--create $scratch/text.dat"
    "removing with a certificate file|--remove takes no certificate file|--remove --database $db $certificate"
    "two certificate files|only one certificate file, please|--database $db $certificate $certificate"
    "an unknown option|unknown option --force|--force $certificate"
    "a database option without a folder|--database needs a folder|--database"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r label message arguments <<<"$row"
    read -ra words <<<"$arguments"
    status=0
    output=$(HOME=$scratch/empty-home "$trust" "${words[@]}" 2>&1) || status=$?
    expect_eq "$label: exit code" 1 "$status"
    expect_eq "$label: message" "trust-certificate: $message" "$output"
    expect_eq "$label: the store is unchanged" "" "$(listing "$db")"
    expect_eq "$label: no store is made" "" "$(ls -A "$scratch/empty-home")"
done

finish
