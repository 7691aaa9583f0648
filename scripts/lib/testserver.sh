# Starting and stopping the local test server (scripts/run). Sourced by bash with $root set.
#
#   vesket_start_test_server OUT_DIR PORT [fixed]
#       Starts the server in a process group of its own, logging to OUT_DIR/testserver.log, with its
#       certificate in OUT_DIR/testserver-cert. With "fixed", PORT is the only port tried; otherwise a
#       port in use moves on to the next free one (and says so). Returns once the server has written its
#       own state file (OUT_DIR/testserver.json, naming a process of that group); a previous run's state
#       file is removed first and never taken for the new server's. Sets VESKET_SERVER_ORIGIN,
#       VESKET_SERVER_PORT and VESKET_SERVER_PGID. On failure it prints why, stops what it started and
#       returns 1.
#   vesket_stop_test_server
#       Stops the whole process group (npm, tsx and the node that listens) and waits for it to go.
#       Call it on every exit path: trap vesket_stop_test_server EXIT.

VESKET_SERVER_PGID=""
VESKET_SERVER_ORIGIN=""
VESKET_SERVER_PORT=""
VESKET_SERVER_STATE=""

# True when something accepts connections on 127.0.0.1:PORT.
vesket_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# True while any process of the group is alive.
vesket_group_alive() {
  [[ -n $1 ]] && kill -0 -- "-$1" 2>/dev/null
}

vesket_stop_test_server() {
  local pgid="$VESKET_SERVER_PGID"
  VESKET_SERVER_PGID=""
  if [[ -n $pgid ]]; then
    kill -TERM -- "-$pgid" 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      vesket_group_alive "$pgid" || break
      sleep 0.1
    done
    if vesket_group_alive "$pgid"; then kill -KILL -- "-$pgid" 2>/dev/null || true; fi
    wait "$pgid" 2>/dev/null || true
  fi
  if [[ -n $VESKET_SERVER_STATE ]]; then rm -f "$VESKET_SERVER_STATE"; fi
  return 0
}

# The state file names a process of our server's group: the server we started wrote it.
vesket_state_is_ours() { # state pgid
  local pid
  pid="$(node -e 'try { const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); if (Number.isInteger(s.pid) && typeof s.origin === "string") console.log(s.pid) } catch {}' "$1" 2>/dev/null)"
  [[ -n $pid ]] && [[ "$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')" == "$2" ]]
}

vesket_start_test_server() { # out port [fixed]
  local out="$1" port="$2" fixed="${3:-}"
  local log="$out/testserver.log" state="$out/testserver.json" tries=0
  mkdir -p "$out/testserver-cert"
  VESKET_SERVER_STATE="$state"
  while :; do
    rm -f "$state"
    if vesket_port_in_use "$port"; then
      if [[ -n $fixed ]] || ((++tries > 20)); then
        echo "port $port on 127.0.0.1 is in use (a test server left running by an earlier run?); stop what listens there (ss -ltnp 'sport = :$port') or choose another PORT" >&2
        return 1
      fi
      echo "port $port is in use; trying $((port + 1))"
      port=$((port + 1))
      continue
    fi
    # A process group of its own (job control on for this one job), so that stopping it reaches the
    # node process that npm and tsx start, not only npm.
    set -m
    PORT="$port" CERT_DIR="$out/testserver-cert" STATE_FILE="$state" \
      npm --prefix "$root/testserver" start >"$log" 2>&1 </dev/null &
    VESKET_SERVER_PGID=$!
    set +m
    local i started=""
    for i in $(seq 1 600); do
      if [[ -s $state ]] && vesket_state_is_ours "$state" "$VESKET_SERVER_PGID"; then
        started=1
        break
      fi
      kill -0 "$VESKET_SERVER_PGID" 2>/dev/null || break
      sleep 0.1
    done
    if [[ -n $started ]]; then
      VESKET_SERVER_PORT="$port"
      VESKET_SERVER_ORIGIN="https://127.0.0.1:$port"
      return 0
    fi
    vesket_stop_test_server
    VESKET_SERVER_STATE="$state"
    # Another program took the port between the check and the listen.
    if grep -q EADDRINUSE "$log" && [[ -z $fixed ]] && ((++tries <= 20)); then
      port=$((port + 1))
      echo "port $((port - 1)) is in use; trying $port"
      continue
    fi
    cat "$log" >&2
    if grep -q EADDRINUSE "$log"; then
      echo "port $port on 127.0.0.1 is in use; stop what listens there (ss -ltnp 'sport = :$port') or choose another PORT" >&2
    else
      echo "the test server did not start (log: $log)" >&2
    fi
    return 1
  done
}
