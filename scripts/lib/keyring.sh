# The Secret Service the program keeps its secrets in (the session token, the database keys): whether
# one answers, and a keyring made for one run when none does. Sourced by scripts/run.

# True when the current session bus has a Secret Service whose default keyring is there and unlocked.
# Asks without starting anything: a keyring that D-Bus would only start on demand does not count (it
# would come up without an unlocked keyring, and the program never asks for a password).
vesket_keyring_answers() {
  [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v gdbus >/dev/null || return 1
  local answer path
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null)" || return 1
  [[ "$answer" == "(true,)" ]] || return 1
  # "(objectpath '/org/freedesktop/secrets/collection/login',)", or '/' when there is no default keyring.
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null)" || return 1
  path="${answer#*\'}"
  path="${path%%\'*}"
  [[ "$path" == /org/freedesktop/secrets/* ]] || return 1
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null)" || return 1
  [[ "$answer" == "(<false>,)" ]]
}

# The one line scripts/run prints when it gives the program a keyring of its own.
# DIR: where that keyring is kept; "virtual" as the second argument for the virtual display's session.
vesket_run_keyring_note() {
  local where="no unlocked keyring answers on this desktop, so the program runs on a D-Bus session of its own"
  [[ "${2:-}" == virtual ]] && where="the virtual display's D-Bus session has no keyring, so it gets one"
  echo "keyring: $where with a keyring made for this run in $1 (unlocked with a random password that is never stored, deleted when the run ends): a sign-in lasts for this run only"
}
