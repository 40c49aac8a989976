#!/usr/bin/env bash
# Proves cluster.sh against a real throw-away cluster: the module's own tests
# trust that the brokers, the SASL users and the restart commands do what
# they claim, so this checks each of them with Kafka's own tools.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
CLUSTER="$HERE/cluster.sh"
# Away from the default base so a developer's running cluster is not touched.
export KAFKA_PORT_BASE="${SELFTEST_PORT_BASE:-18500}"
WORK="$(mktemp -d /tmp/teldrix-kafka-selftest.XXXXXX)"
export KAFKA_STATE_DIR="$WORK/state"
unset KAFKA_CLIENT_CONFIG KAFKA_CLIENT_BOOTSTRAP KAFKA_CONSUME_TIMEOUT_MS KAFKA_GROUP_PROTOCOL KAFKA_RACKS

passed=0
failed=0
ok()   { passed=$((passed + 1)); echo "ok   - $1"; }
fail() {
  failed=$((failed + 1)); echo "FAIL - $1"
  if [[ -n "${2:-}" ]]; then tail -n 25 <<<"$2" | sed 's/^/       /'; fi
}
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# SELFTEST_KEEP=1 keeps the brokers' logs for a post-mortem.
cleanup() {
  if [[ "${SELFTEST_KEEP:-}" == 1 ]]; then
    "$CLUSTER" stop >/dev/null 2>&1 || true
    echo "kept $WORK"
  else
    "$CLUSTER" clean >/dev/null 2>&1 || true
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

cluster() { "$CLUSTER" "$@" 2>&1; }
broker_state() { # node -> running|stopped
  local st; st=$("$CLUSTER" status 2>/dev/null || true)
  sed -n "s/^broker $1: \([a-z]*\).*/\1/p" <<<"$st"
}

# --------------------------------------------------------------------- fetch
t0=$SECONDS
if out=$(cluster fetch); then
  if [[ -z "$out" ]]; then ok "fetch succeeds quietly"; else fail "fetch printed output on success" "$out"; fi
else
  fail "fetch" "$out"; finish; exit 1
fi

# --------------------------------------------------------------------- start
t0=$SECONDS
if out=$(cluster start); then
  ok "start (took $((SECONDS - t0))s)"
else
  fail "start" "$out"; finish; exit 1
fi

# shellcheck disable=SC1091
source "$KAFKA_STATE_DIR/env.sh"
major=${KAFKA_VERSION%%.*}
if ((major >= 4)); then api_versions_class=org.apache.kafka.tools.BrokerApiVersionsCommand
else api_versions_class=kafka.admin.BrokerApiVersionsCommand; fi

# Below the ephemeral range, for this cluster and for the default base.
low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
default_base=$(env -u KAFKA_PORT_BASE "$CLUSTER" help | sed -n 's/.*KAFKA_PORT_BASE=\([0-9]*\).*/\1/p')
ports=$("$CLUSTER" status | grep -oE '(plaintext|sasl_ssl|controller) [0-9]+' | awk '{print $2}' | sort -n)
highest=$(tail -n1 <<<"$ports")
if [[ -n "$highest" && "$default_base" =~ ^[0-9]+$ ]] && ((highest < low && default_base + 293 < low)); then
  ok "listener ports below the ephemeral range ($low): highest $highest here, $((default_base + 293)) by default"
else
  fail "ports reach the ephemeral range $low: highest '$highest', default base '$default_base'"
fi
expect_bootstrap="127.0.0.1:$((KAFKA_PORT_BASE + 91)),127.0.0.1:$((KAFKA_PORT_BASE + 92)),127.0.0.1:$((KAFKA_PORT_BASE + 93))"
expect_sasl="127.0.0.1:$((KAFKA_PORT_BASE + 191)),127.0.0.1:$((KAFKA_PORT_BASE + 192)),127.0.0.1:$((KAFKA_PORT_BASE + 193))"
if [[ "$KAFKA_BOOTSTRAP" == "$expect_bootstrap" && "$KAFKA_SASL_BOOTSTRAP" == "$expect_sasl" ]]; then
  ok "env.sh bootstrap addresses follow KAFKA_PORT_BASE"
else
  fail "env.sh bootstrap: got '$KAFKA_BOOTSTRAP' / '$KAFKA_SASL_BOOTSTRAP'"
fi

missing=()
for v in KAFKA_CA_FILE KAFKA_SCRAM256_USER KAFKA_SCRAM256_PASSWORD_FILE KAFKA_SCRAM512_USER \
         KAFKA_SCRAM512_PASSWORD_FILE KAFKA_PLAIN_USER KAFKA_PLAIN_PASSWORD_FILE KAFKA_STATE_DIR KAFKA_LIBS; do
  [[ -n "${!v:-}" ]] || missing+=("$v")
done
if ((${#missing[@]} == 0)) && [[ "$KAFKA_STATE_DIR" == "$WORK/state" && -s "$KAFKA_CA_FILE" ]]; then
  ok "env.sh exports every variable"
else
  fail "env.sh lacks: ${missing[*]:-} (or wrong state dir / no CA file)"
fi

pw_problems=""
declare -A seen=()
for f in "$KAFKA_SCRAM256_PASSWORD_FILE" "$KAFKA_SCRAM512_PASSWORD_FILE" "$KAFKA_PLAIN_PASSWORD_FILE"; do
  [[ -f "$f" ]] || { pw_problems+=" $f missing;"; continue; }
  mode=$(stat -c %a "$f")
  [[ "$mode" == 600 ]] || pw_problems+=" $f mode $mode;"
  [[ $(wc -c <"$f") -ge 16 ]] || pw_problems+=" $f too short;"
  [[ "$(tail -c1 "$f" | od -An -c | tr -d ' ')" != '\n' ]] || pw_problems+=" $f ends in a newline;"
  pw=$(<"$f")
  [[ -z "${seen[$pw]:-}" ]] || pw_problems+=" $f repeats a password;"
  seen[$pw]=1
done
if [[ -z "$pw_problems" ]]; then ok "password files: 0600, no trailing newline, distinct"; else fail "password files:$pw_problems"; fi

if out=$(cluster start) && [[ "$out" == *"already running"* ]]; then
  ok "start on a running cluster says so and succeeds"
else
  fail "second start" "$out"
fi

# The C++ module talks TLS through OpenSSL, so verify the chain the same way,
# for both names a client may use.
sasl1=$((KAFKA_PORT_BASE + 191))
for name in "-verify_ip 127.0.0.1" "-verify_hostname localhost"; do
  # shellcheck disable=SC2086
  if out=$(openssl s_client -connect "127.0.0.1:$sasl1" -CAfile "$KAFKA_CA_FILE" $name \
             -verify_return_error </dev/null 2>&1) && [[ "$out" == *"Verify return code: 0 (ok)"* ]]; then
    ok "broker certificate verifies against ca.pem ($name)"
  else
    fail "TLS verification ($name)" "$out"
  fi
done

# ------------------------------------------------------------ topics + data
if out=$(cluster topic-create selftest 3) && out=$(cluster topics) && grep -qx selftest <<<"$out"; then
  ok "topic-create and topics"
else
  fail "topic-create/topics" "$out"
fi

describe_topic() { cluster run-class org.apache.kafka.tools.TopicCommand --bootstrap-server "$KAFKA_BOOTSTRAP" --describe --topic "$1"; }
if out=$(describe_topic selftest) && [[ "$out" == *"ReplicationFactor: 3"* ]]; then
  ok "topics default to replication factor 3"
else
  fail "replication factor" "$out"
fi

t0=$SECONDS
if out=$(cluster produce selftest 400 800) && grep -q '^800 records sent' <<<"$out"; then
  # 800 records at 400/s cannot honestly finish in under ~2 s.
  if ((SECONDS - t0 >= 2)); then ok "produce 800 records at 400/s"; else fail "produce ignored the rate ($((SECONDS - t0))s)" "$out"; fi
else
  fail "produce" "$out"
fi

# The perf producer's values are 100 upper-case letters. Kafka 4 prints its
# "Processed a total of" summary on stdout, so count values, not lines.
if out=$(KAFKA_CONSUME_TIMEOUT_MS=20000 "$CLUSTER" consume selftest selftest-group 800 2>/dev/null); then
  got=$(grep -cE '^[A-Z]{100}$' <<<"$out" || true)
  if [[ "$got" == 800 ]]; then ok "consume reads back all 800 records in a group"; else fail "consume read $got of 800 records" "$(tail -n 3 <<<"$out")"; fi
else
  fail "consume" "$(tail -n 3 <<<"$out")"
fi

if out=$(cluster group-describe selftest-group); then
  sums=$(awk '$1 == "selftest-group" && $2 == "selftest" { c += $4; l += $6 } END { print c + 0, l + 0 }' <<<"$out")
  if [[ "$sums" == "800 0" ]]; then ok "group committed 800 offsets with zero lag"; else fail "group offsets/lag: $sums" "$out"; fi
else
  fail "group-describe" "$out"
fi

st=$("$CLUSTER" status 2>&1 || true)
if out=$(cluster run-class "$api_versions_class" --bootstrap-server "$KAFKA_BOOTSTRAP") \
   && [[ $(grep -cE '\(id: ([123]) rack: rack-\1[ )]' <<<"$out") == 3 ]] \
   && [[ $(grep -cE '^broker ([123]): running .* rack rack-\1$' <<<"$st") == 3 ]]; then
  ok "brokers 1-3 are in racks rack-1..rack-3"
else
  fail "racks" "$st"$'\n'"$out"
fi

coordinator=$("$CLUSTER" group-coordinator selftest-group 2>/dev/null || true)
state=$("$CLUSTER" group-state selftest-group 2>/dev/null || true)
if [[ "$coordinator" =~ ^[123]$ ]] && grep -qE "^selftest-group +127\.0\.0\.1:$((KAFKA_PORT_BASE + 90 + coordinator)) +\($coordinator\)" <<<"$state"; then
  ok "group-coordinator names broker $coordinator, as group-state does"
else
  fail "group-coordinator: '$coordinator'" "$state"
fi

# A group on the new consumer protocol (KIP-848) where the brokers offer it.
if ((major >= 4)); then
  if out=$(KAFKA_CONSUME_TIMEOUT_MS=20000 "$CLUSTER" consume-new selftest selftest-new 800 2>/dev/null); then
    got=$(grep -cE '^[A-Z]{100}$' <<<"$out" || true)
    types=$(cluster groups)
    if [[ "$got" == 800 ]] && grep -qE '^selftest-new +Consumer' <<<"$types" && grep -qE '^selftest-group +Classic' <<<"$types"; then
      ok "consume-new reads all 800 records in a consumer-protocol group"
    else
      fail "consume-new read $got of 800 records, or the group types are wrong" "$types"
    fi
  else
    fail "consume-new" "$(tail -n 3 <<<"$out")"
  fi
else
  if out=$(cluster consume-new selftest selftest-new 1); then
    fail "consume-new ran on Kafka $KAFKA_VERSION" "$out"
  elif [[ "$out" == *"needs Kafka 4"* ]]; then
    ok "consume-new is refused on Kafka $KAFKA_VERSION"
  else
    fail "consume-new failed for another reason" "$out"
  fi
fi

# ---------------------------------------------------------------- SASL_SSL
marker="selftest-$RANDOM-$RANDOM"
if out=$(printf '%s-1\n%s-2\n%s-3\n' "$marker" "$marker" "$marker" | \
         cluster run-class "$(if [[ ${KAFKA_VERSION%%.*} -ge 4 ]]; then echo org.apache.kafka.tools.ConsoleProducer; else echo kafka.tools.ConsoleProducer; fi)" \
           --bootstrap-server "$KAFKA_SASL_BOOTSTRAP" --producer.config "$KAFKA_SCRAM512_CLIENT_CONFIG" \
           --topic selftest); then
  got=$(KAFKA_CLIENT_CONFIG="$KAFKA_SCRAM512_CLIENT_CONFIG" KAFKA_CLIENT_BOOTSTRAP="$KAFKA_SASL_BOOTSTRAP" \
        KAFKA_CONSUME_TIMEOUT_MS=20000 "$CLUSTER" consume selftest sasl-group 803 2>/dev/null | grep -c "^$marker-" || true)
  if [[ "$got" == 3 ]]; then ok "SCRAM-SHA-512 over SASL_SSL: produce and consume"; else fail "SCRAM-SHA-512 consume saw $got of 3 records"; fi
else
  fail "SCRAM-SHA-512 console producer" "$out"
fi

for cfg in "$KAFKA_SCRAM256_CLIENT_CONFIG" "$KAFKA_PLAIN_CLIENT_CONFIG"; do
  mech=$(sed -n 's/^sasl.mechanism=//p' "$cfg")
  if out=$(KAFKA_CLIENT_CONFIG="$cfg" KAFKA_CLIENT_BOOTSTRAP="$KAFKA_SASL_BOOTSTRAP" cluster topics) \
     && grep -qx selftest <<<"$out"; then
    ok "$mech over SASL_SSL lists topics"
  else
    fail "$mech over SASL_SSL" "$out"
  fi
done

sed 's/password="[^"]*"/password="not-the-password"/' "$KAFKA_SCRAM512_CLIENT_CONFIG" >"$WORK/wrong.properties"
if out=$(KAFKA_CLIENT_CONFIG="$WORK/wrong.properties" KAFKA_CLIENT_BOOTSTRAP="$KAFKA_SASL_BOOTSTRAP" cluster topics); then
  fail "a wrong SCRAM-SHA-512 password was accepted" "$out"
elif [[ "$out" == *"Authentication failed"* ]]; then
  ok "a wrong SCRAM-SHA-512 password is refused"
else
  fail "wrong password failed for another reason" "$out"
fi

# ----------------------------------------------------------- broker restarts
isr_complete() { # topic: every partition has three in-sync replicas
  local d; d=$(describe_topic "$1") || return 1
  awk '/Partition: [0-9]+/ && !/Isr: [0-9]+,[0-9]+,[0-9]+/ { bad = 1 } END { exit bad }' <<<"$d"
}

if out=$(cluster stop-broker 2) && [[ "$(broker_state 1) $(broker_state 2) $(broker_state 3)" == "running stopped running" ]]; then
  ok "stop-broker 2 stops only broker 2"
else
  fail "stop-broker 2" "$out"
fi

if out=$(cluster produce selftest 1000 100) && grep -q '^100 records sent' <<<"$out"; then
  ok "acks=all produce works with one broker down"
else
  fail "produce with one broker down" "$out"
fi

t0=$SECONDS
if out=$(cluster start-broker 2) && [[ $(broker_state 2) == running ]]; then
  ok "start-broker 2 (took $((SECONDS - t0))s)"
else
  fail "start-broker 2" "$out"
fi

deadline=$((SECONDS + 45))
until isr_complete selftest || ((SECONDS >= deadline)); do sleep 2; done
if isr_complete selftest; then ok "broker 2 rejoins every ISR"; else fail "ISR incomplete after restart" "$(describe_topic selftest)"; fi

# After the restart broker 2 leads nothing; a preferred election gives every
# partition back to its first replica.
preferred_leaders() { # topic: every partition is led by its first replica
  local d; d=$(describe_topic "$1") || return 1
  awk '/Partition: [0-9]+/ { for (i = 1; i <= NF; i++) { if ($i == "Leader:") l = $(i + 1); if ($i == "Replicas:") { split($(i + 1), r, ","); if (l != r[1]) bad = 1 } } } END { exit bad }' <<<"$d"
}
if out=$(cluster elect-leaders selftest) && preferred_leaders selftest \
   && out2=$(cluster elect-leaders __consumer_offsets) && preferred_leaders __consumer_offsets; then
  ok "elect-leaders gives every partition back to its preferred leader"
else
  fail "elect-leaders" "$out"$'\n'"${out2:-}"$'\n'"$(describe_topic selftest)"
fi

if out=$(cluster kill-broker 3) && [[ $(broker_state 3) == stopped ]]; then
  ok "kill-broker 3"
else
  fail "kill-broker 3" "$out"
fi
t0=$SECONDS
if out=$(cluster start-broker 3) && out=$(cluster topics) && grep -qx selftest <<<"$out"; then
  ok "start-broker 3 after SIGKILL (took $((SECONDS - t0))s)"
else
  fail "start-broker 3 after SIGKILL" "$out"
fi

# -------------------------------------------------------------------- stop
pids=$(cat "$KAFKA_STATE_DIR"/broker-*/pid 2>/dev/null || true)
t0=$SECONDS
if out=$(cluster stop); then
  alive=""
  for p in $pids; do [[ -e /proc/$p ]] && [[ $(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) != Z ]] && alive+=" $p"; done
  if [[ -z "$alive" ]]; then ok "stop shuts every broker down gracefully (took $((SECONDS - t0))s)"; else fail "stop left pids$alive"; fi
else
  fail "stop needed SIGKILL or failed" "$out"
fi

if [[ "${SELFTEST_KEEP:-}" != 1 ]]; then
  if out=$(cluster clean) && [[ ! -e "$KAFKA_STATE_DIR" ]]; then
    ok "clean removes the state folder"
  else
    fail "clean" "$out"
  fi
fi

finish
