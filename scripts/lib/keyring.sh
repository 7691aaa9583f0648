# The Secret Service the program keeps its secrets in (the session token, the database keys): whether
# one answers, and the keyrings scripts/run gives the program when none does: a kept one, unlocked
# with a password typed at the terminal, or one made for a single run. Sourced by scripts/run and
# scripts/lib/run-keyring.

# The state of the current session bus's Secret Service: "unlocked" when its default keyring is there
# and unlocked, "locked" when it is there and locked, "none" otherwise (no bus, no service, no default
# keyring yet). Asks without starting anything: a keyring that D-Bus would only start on demand does
# not count (it would come up without an unlocked keyring, and the program never asks for a password).
vesket_keyring_state() {
  local answer path
  if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || ! command -v gdbus >/dev/null; then
    echo none
    return
  fi
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null)" || { echo none; return; }
  [[ "$answer" == "(true,)" ]] || { echo none; return; }
  # "(objectpath '/org/freedesktop/secrets/collection/login',)", or '/' when there is no default keyring.
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null)" || { echo none; return; }
  path="${answer#*\'}"
  path="${path%%\'*}"
  [[ "$path" == /org/freedesktop/secrets/* ]] || { echo none; return; }
  answer="$(timeout 10 gdbus call --session --dest org.freedesktop.secrets --object-path "$path" \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null)" || { echo none; return; }
  case "$answer" in
    "(<false>,)") echo unlocked ;;
    "(<true>,)") echo locked ;;
    *) echo none ;;
  esac
}

# True when the current session bus has a Secret Service whose default keyring is there and unlocked.
vesket_keyring_answers() {
  [[ "$(vesket_keyring_state)" == unlocked ]]
}

# Where scripts/run keeps the keyring it unlocks with a typed password: beside the program's own data
# folder ($XDG_DATA_HOME/app.vesket.client holds the device databases whose keys the keyring holds), so
# the two live and go together, whichever checkout runs the program.
vesket_kept_keyring_home() {
  echo "${XDG_DATA_HOME:-$HOME/.local/share}/vesket-run"
}

# True when DIR holds a keyring already (one that a password opens).
vesket_keyring_made() {
  [[ -f "$1/data/keyrings/login.keyring" ]]
}

# True while a run uses the keyring in DIR: the run-keyring that serves it, its daemon and its program
# hold a lock on DIR/lock for as long as any of them lives (a run killed outright leaves none).
vesket_keyring_in_use() {
  [[ -e "$1/lock" ]] || return 1
  ! flock -n "$1/lock" true 2>/dev/null
}

# Removes the one-run keyring folders among DIRS that no run uses any more (left behind by a run that
# was killed outright). A folder run-keyring did not mark as made for one run is never touched.
vesket_remove_stale_run_keyrings() {
  local dir
  for dir in "$@"; do
    [[ -f "$dir/one-run" ]] || continue
    vesket_keyring_in_use "$dir" && continue
    rm -rf "$dir"
  done
}

# Asks at the terminal (standard input, without echo) for the password of the kept keyrings in DIRS and
# leaves it in the shell variable vesket_keyring_password (never exported: it reaches the keyring daemon
# only through a pipe). When none of DIRS holds a keyring yet, they are made with it: it is asked for
# twice. Otherwise each existing one is opened with it to check it, and a wrong one is asked for again.
# Fails when the terminal ends (Ctrl-D) or a keyring cannot be made.
vesket_ask_keyring_password() {
  local dir made=() first again status
  for dir in "$@"; do vesket_keyring_made "$dir" && made+=("$dir"); done
  vesket_keyring_password=""
  if ((${#made[@]} == 0)); then
    echo "keyring: a keyring is made in $1 to keep this program's secrets from run to run; choose its password (it is never stored):" >&2
    for (( ; ; )); do
      IFS= read -rs -p "keyring password: " first || { echo >&2; return 1; }
      echo >&2
      if [[ -z $first ]]; then
        echo "keyring: an empty password would leave the keyring unencrypted; type one" >&2
        continue
      fi
      IFS= read -rs -p "the same password again: " again || { echo >&2; return 1; }
      echo >&2
      [[ "$first" == "$again" ]] && break
      echo "keyring: the two passwords differ; once more" >&2
    done
    vesket_keyring_password="$first"
    first="" again=""
    for dir in "$@"; do
      printf '%s' "$vesket_keyring_password" | vesket_try_kept_keyring "$dir" || {
        echo "keyring: the keyring in $dir could not be made" >&2
        return 1
      }
    done
    return 0
  fi
  for (( ; ; )); do
    IFS= read -rs -p "keyring password (of the keyring kept in ${made[0]}): " first || { echo >&2; return 1; }
    echo >&2
    status=0
    for dir in "$@"; do
      printf '%s' "$first" | vesket_try_kept_keyring "$dir"
      status=$?
      ((status == 0)) || break
    done
    if ((status == 0)); then
      vesket_keyring_password="$first"
      first=""
      return 0
    fi
    if ((status == 75)); then
      echo "keyring: wrong password: the keyring in $dir does not open with it; try again (Ctrl-C stops; deleting that folder starts it afresh, without what it kept)" >&2
    elif ((status == 76)); then
      echo "keyring: the keyring in $dir is in use by another run" >&2
      return 1
    else
      echo "keyring: the keyring in $dir did not come up" >&2
      return 1
    fi
  done
}

# Opens (or makes) the kept keyring in DIR with the password on standard input, on a private bus of its
# own, and closes it again: 0 when it opened, 75 when the password is wrong, 76 when another run uses it.
vesket_try_kept_keyring() {
  env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session -- \
    bash "$(dirname "${BASH_SOURCE[0]}")/run-keyring" --kept "$1" true 2>/dev/null
}

# The one line scripts/run prints when it gives the program a keyring of its own.
# DIR: where that keyring is kept; KIND "kept" or "one-run"; "virtual" as the third argument for the
# virtual display's session.
vesket_run_keyring_note() {
  local where="no unlocked keyring answers on this desktop, so the program runs on a D-Bus session of its own"
  [[ "${3:-}" == virtual ]] && where="the virtual display's D-Bus session has no keyring, so it gets one"
  if [[ "$2" == kept ]]; then
    echo "keyring: $where with the keyring kept in $1 (unlocked with the password typed above): a sign-in lasts from run to run"
  else
    echo "keyring: $where with a keyring made for this run in $1 (unlocked with a random password that is never stored, deleted when the run ends): a sign-in lasts for this run only"
  fi
}
