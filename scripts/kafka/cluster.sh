#!/usr/bin/env bash
# Local three-node Kafka cluster (KRaft, combined broker+controller) for
# developing and testing the monitoring module against a real broker.
# Run without arguments for usage.
set -euo pipefail

# The current 4.x release; 3.9.1, the last 3.x, is the second version the
# scripts are checked with (KAFKA_VERSION=3.9.1).
KAFKA_VERSION="${KAFKA_VERSION:-4.4.0}"
SCALA_BINARY_VERSION="2.13"

# Every port stays below Linux's ephemeral range (32768-60999 by default):
# a client's redial to a broker that is down could otherwise be given the
# broker's own port and hold it.
KAFKA_PORT_BASE="${KAFKA_PORT_BASE:-19000}"
# broker.rack of brokers 1, 2 and 3, comma-separated; empty: no racks.
KAFKA_RACKS="${KAFKA_RACKS-rack-1,rack-2,rack-3}"
KAFKA_STATE_DIR="${KAFKA_STATE_DIR:-/tmp/teldrix-kafka-$KAFKA_PORT_BASE}"
KAFKA_START_TIMEOUT="${KAFKA_START_TIMEOUT:-90}"
KAFKA_STOP_TIMEOUT="${KAFKA_STOP_TIMEOUT:-60}"
# Two cores have to carry three brokers plus the tools and the code under
# test. C1 alone cuts the start of three brokers by about a third on such a
# machine and is plenty for test traffic.
KAFKA_BROKER_JVM_OPTS="${KAFKA_BROKER_JVM_OPTS:--Xms128m -Xmx384m -XX:+UseSerialGC -XX:TieredStopAtLevel=1 -XX:+ExitOnOutOfMemoryError}"
KAFKA_TOOL_JVM_OPTS="${KAFKA_TOOL_JVM_OPTS:--Xmx256m -XX:+UseSerialGC -XX:TieredStopAtLevel=1}"
# Remote JMX on 127.0.0.1, port KAFKA_JMX_PORT_BASE + N for broker N, without
# authentication: only for benchmarks that read the brokers' own counters.
# Empty (the default): no JMX port.
KAFKA_JMX_PORT_BASE="${KAFKA_JMX_PORT_BASE:-}"

HOST=127.0.0.1
NODES=(1 2 3)
SCRAM256_USER=teldrix_scram256
SCRAM512_USER=teldrix_scram512
PLAIN_USER=teldrix_plain
# Marks a folder as ours, so that start/clean never wipe anything else.
STATE_MARKER=.teldrix-kafka-state

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SCRIPT_PATH="$SCRIPT_DIR/$(basename "${BASH_SOURCE[0]}")"
CONF_DIR="$SCRIPT_DIR/conf"
KAFKA_CACHE_DIR="${TELDRIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/teldrix}/kafka/$KAFKA_VERSION"
KAFKA_LIBS="$KAFKA_CACHE_DIR/libs"
KAFKA_MAJOR="${KAFKA_VERSION%%.*}"

log() { printf '%s\n' "$*" >&2; }
die() { printf 'cluster.sh: error: %s\n' "$*" >&2; exit 1; }

plaintext_port()  { echo $((KAFKA_PORT_BASE + 90 + $1)); }
sasl_port()       { echo $((KAFKA_PORT_BASE + 190 + $1)); }
controller_port() { echo $((KAFKA_PORT_BASE + 290 + $1)); }

check_jmx_port_base() {
  [[ -z "$KAFKA_JMX_PORT_BASE" ]] && return 0
  if ! [[ "$KAFKA_JMX_PORT_BASE" =~ ^[0-9]+$ ]] || ((KAFKA_JMX_PORT_BASE < 1024 || KAFKA_JMX_PORT_BASE + 3 > 65535)); then
    die "KAFKA_JMX_PORT_BASE must be empty or a number from 1024 to 65532 (got '$KAFKA_JMX_PORT_BASE')"
  fi
}

check_port_base() {
  if ! [[ "$KAFKA_PORT_BASE" =~ ^[0-9]+$ ]] || ((KAFKA_PORT_BASE < 1024 || KAFKA_PORT_BASE + 293 > 65535)); then
    die "KAFKA_PORT_BASE must be a number from 1024 to 65242 (got '$KAFKA_PORT_BASE')"
  fi
  local low high
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || return 0
  if ((KAFKA_PORT_BASE + 293 >= low && KAFKA_PORT_BASE + 91 <= high)); then
    log "cluster.sh: warning: ports $((KAFKA_PORT_BASE + 91))-$((KAFKA_PORT_BASE + 293)) reach into the ephemeral range $low-$high; a client may take a stopped broker's port. Use a KAFKA_PORT_BASE below $((low - 293))."
  fi
  return 0
}

# The rack of broker N, from KAFKA_RACKS; empty when there is none.
broker_rack() {
  local racks
  IFS=, read -ra racks <<<"$KAFKA_RACKS"
  echo "${racks[$(($1 - 1))]:-}"
}

check_racks() {
  [[ -z "$KAFKA_RACKS" || "$KAFKA_RACKS" =~ ^[A-Za-z0-9._-]+,[A-Za-z0-9._-]+,[A-Za-z0-9._-]+$ ]] \
    || die "KAFKA_RACKS must be empty or three comma-separated names of letters, digits, '.', '_' and '-' (got '$KAFKA_RACKS')"
}

join_addresses() { # port-function
  local out="" n
  for n in "${NODES[@]}"; do out+="${out:+,}$HOST:$("$1" "$n")"; done
  echo "$out"
}

broker_dir() { echo "$KAFKA_STATE_DIR/broker-$1"; }

check_node() {
  [[ "${1:-}" =~ ^[123]$ ]] || die "broker number must be 1, 2 or 3 (got '${1:-}')"
}

# ---------------------------------------------------------------- prerequisites

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else die "need root to run: $*"
  fi
}

apt_install() {
  command -v apt-get >/dev/null || die "$* missing and no apt-get to install it"
  log "installing $* with apt-get"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

need_java()    { command -v java >/dev/null || apt_install openjdk-17-jre-headless; }
need_maven()   { command -v mvn >/dev/null || apt_install maven; }
need_openssl() { command -v openssl >/dev/null || apt_install openssl; }

# ------------------------------------------------------------------------ fetch

write_fetch_pom() {
  cat >"$KAFKA_CACHE_DIR/pom.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!-- Generated by scripts/kafka/cluster.sh; only used to pull the broker jars. -->
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>local.kafka-test-cluster</groupId>
  <artifactId>kafka-libs</artifactId>
  <version>$KAFKA_VERSION</version>
  <packaging>pom</packaging>
  <dependencies>
    <dependency>
      <groupId>org.apache.kafka</groupId>
      <artifactId>kafka_$SCALA_BINARY_VERSION</artifactId>
      <version>$KAFKA_VERSION</version>
    </dependency>
    <dependency>
      <groupId>org.apache.kafka</groupId>
      <artifactId>kafka-tools</artifactId>
      <version>$KAFKA_VERSION</version>
      <exclusions>
        <!-- Only the connect plugin-path tool needs it; it drags in a web stack. -->
        <exclusion><groupId>org.apache.kafka</groupId><artifactId>connect-runtime</artifactId></exclusion>
      </exclusions>
    </dependency>
  </dependencies>
</project>
EOF
}

mvn_in_cache() {
  (cd "$KAFKA_CACHE_DIR" && mvn -B -q "$@")
}

do_fetch() {
  [[ -f "$KAFKA_CACHE_DIR/.complete" ]] && return 0
  need_java
  need_maven
  mkdir -p "$KAFKA_CACHE_DIR"
  # Parallel test jobs may all call fetch on a fresh machine.
  exec 9>"$KAFKA_CACHE_DIR/.lock"
  flock 9
  if [[ -f "$KAFKA_CACHE_DIR/.complete" ]]; then exec 9>&-; return 0; fi
  write_fetch_pom
  local tmp="$KAFKA_CACHE_DIR/libs.partial"
  rm -rf "$tmp" "$KAFKA_LIBS"
  if ! mvn_in_cache dependency:copy-dependencies -DincludeScope=runtime -DoutputDirectory="$tmp" >"$KAFKA_CACHE_DIR/fetch.log" 2>&1; then
    cat "$KAFKA_CACHE_DIR/fetch.log" >&2
    die "could not fetch Apache Kafka $KAFKA_VERSION from Maven Central (log: $KAFKA_CACHE_DIR/fetch.log)"
  fi
  # 3.x brings its reload4j binding along; 4.x leaves the slf4j binding to
  # the distribution, so add the log4j2 one that matches the core it pulled.
  if ! compgen -G "$tmp/slf4j-reload4j-*.jar" >/dev/null && ! compgen -G "$tmp/log4j-slf4j*-impl-*.jar" >/dev/null; then
    local core log4j_version
    core=$(compgen -G "$tmp/log4j-core-*.jar" | head -n1) || true
    [[ -n "$core" ]] || die "Kafka $KAFKA_VERSION brought neither reload4j nor log4j2; do not know how to make it log"
    log4j_version=$(basename "$core" .jar); log4j_version=${log4j_version#log4j-core-}
    local binding=log4j-slf4j-impl
    compgen -G "$tmp/slf4j-api-2.*.jar" >/dev/null && binding=log4j-slf4j2-impl
    if ! mvn_in_cache dependency:copy -Dartifact="org.apache.logging.log4j:$binding:$log4j_version" \
        -DoutputDirectory="$tmp" >>"$KAFKA_CACHE_DIR/fetch.log" 2>&1; then
      cat "$KAFKA_CACHE_DIR/fetch.log" >&2
      die "could not fetch the slf4j binding $binding $log4j_version"
    fi
  fi
  compgen -G "$tmp/kafka_$SCALA_BINARY_VERSION-$KAFKA_VERSION.jar" >/dev/null \
    || die "fetch finished but kafka_$SCALA_BINARY_VERSION-$KAFKA_VERSION.jar is missing"
  mv "$tmp" "$KAFKA_LIBS"
  echo "$KAFKA_VERSION" >"$KAFKA_CACHE_DIR/.complete"
  exec 9>&-
}

need_kafka() {
  do_fetch
  need_java
}

# ---------------------------------------------------------------- tool running

# Some tools moved from the Scala core into the Java tools module in 4.0.
kafka_class() {
  case "$1" in
    broker)        echo kafka.Kafka ;;
    storage)       echo kafka.tools.StorageTool ;;
    topics)        echo org.apache.kafka.tools.TopicCommand ;;
    groups)        echo org.apache.kafka.tools.consumer.group.ConsumerGroupCommand ;;
    leader-election) echo org.apache.kafka.tools.LeaderElectionCommand ;;
    perf-producer) echo org.apache.kafka.tools.ProducerPerformance ;;
    console-consumer) echo org.apache.kafka.tools.consumer.ConsoleConsumer ;;
    console-producer)
      if ((KAFKA_MAJOR >= 4)); then echo org.apache.kafka.tools.ConsoleProducer; else echo kafka.tools.ConsoleProducer; fi ;;
    api-versions)
      if ((KAFKA_MAJOR >= 4)); then echo org.apache.kafka.tools.BrokerApiVersionsCommand; else echo kafka.admin.BrokerApiVersionsCommand; fi ;;
    *) die "unknown tool $1" ;;
  esac
}

# Fills JAVA_ARGS with the JVM options, logging set-up and classpath for a
# broker or a tool. The *_JVM_OPTS variables are split on blanks; the paths
# are kept whole.
set_java_args() { # broker|tools [node]
  local opts
  if [[ "$1" == broker ]]; then read -ra opts <<<"$KAFKA_BROKER_JVM_OPTS"; else read -ra opts <<<"$KAFKA_TOOL_JVM_OPTS"; fi
  if [[ "$1" == broker && -n "${2:-}" && -n "$KAFKA_JMX_PORT_BASE" ]]; then
    local port=$((KAFKA_JMX_PORT_BASE + $2))
    opts+=("-Dcom.sun.management.jmxremote.port=$port" "-Dcom.sun.management.jmxremote.rmi.port=$port"
           "-Dcom.sun.management.jmxremote.host=$HOST" "-Djava.rmi.server.hostname=$HOST"
           -Dcom.sun.management.jmxremote.authenticate=false -Dcom.sun.management.jmxremote.ssl=false)
  fi
  # Both settings are given: 3.x reads the first (reload4j), 4.x the second.
  JAVA_ARGS=("${opts[@]}" "-Dlog4j.configuration=file:$CONF_DIR/log4j-$1.properties"
             "-Dlog4j2.configurationFile=$CONF_DIR/log4j2-$1.properties" -cp "$KAFKA_LIBS/*")
}

run_tool() { # tool-name args...
  local cls; cls=$(kafka_class "$1"); shift
  set_java_args tools
  java "${JAVA_ARGS[@]}" "$cls" "$@"
}

# The foreground commands replace this shell, so that signals sent to the
# job (Ctrl-C, a test's kill) reach the JVM directly.
exec_tool() { # tool-name args...
  local cls; cls=$(kafka_class "$1"); shift
  set_java_args tools
  exec java "${JAVA_ARGS[@]}" "$cls" "$@"
}

# ------------------------------------------------------------- process control

broker_pid() { # node -> prints pid of a live broker, fails otherwise
  local pidfile; pidfile="$(broker_dir "$1")/pid"
  [[ -f "$pidfile" ]] || return 1
  local pid; pid=$(<"$pidfile")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  # Guard against a recycled pid: it must be our JVM with our config file.
  local cmdline
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  [[ "$cmdline" == *"$(broker_dir "$1")/server.properties"* ]] || return 1
  echo "$pid"
}

is_running() { broker_pid "$1" >/dev/null; }

running_nodes() {
  local n out=()
  for n in "${NODES[@]}"; do is_running "$n" && out+=("$n"); done
  echo "${out[*]:-}"
}

port_open() { (exec 3<>"/dev/tcp/$HOST/$1") 2>/dev/null; }

show_log_tail() { # node
  local d; d=$(broker_dir "$1")
  log "---- broker $1: last lines of $d/server.log ----"
  tail -n 40 "$d/server.log" 2>/dev/null >&2 || log "(no server.log)"
  if [[ -s "$d/stdout.log" ]]; then
    log "---- broker $1: last lines of $d/stdout.log ----"
    tail -n 20 "$d/stdout.log" >&2
  fi
}

# Checked before anything is launched, so a clash leaves no half cluster behind.
check_ports_free() { # nodes...
  local n p
  for n in "$@"; do
    for p in "$(plaintext_port "$n")" "$(sasl_port "$n")" "$(controller_port "$n")"; do
      port_open "$p" && die "port $p on $HOST is already taken; another cluster with KAFKA_PORT_BASE=$KAFKA_PORT_BASE or some other program is using it"
    done
  done
  return 0
}

launch_broker() { # node
  local n=$1 d; d=$(broker_dir "$n")
  # setsid: the brokers must outlive the shell and its Ctrl-C.
  set_java_args broker "$n"
  nohup setsid java "${JAVA_ARGS[@]}" -Djava.awt.headless=true -Dkafka.logs.dir="$d" \
    "$(kafka_class broker)" "$d/server.properties" \
    >"$d/stdout.log" 2>&1 </dev/null &
  echo $! >"$d/pid"
}

# A broker "serves" when, bootstrapped through its own plaintext port, the
# cluster metadata lists it and it answers an ApiVersions request, i.e. it
# has registered, caught up and been unfenced. Prints the nodes that answered.
answering_nodes() { # bootstrap-node
  local out
  set_java_args tools
  out=$(timeout 40 java "${JAVA_ARGS[@]}" "$(kafka_class api-versions)" --bootstrap-server "$HOST:$(plaintext_port "$1")" \
        --command-config "$KAFKA_STATE_DIR/admin-plaintext.properties" 2>/dev/null) || return 0
  # Lines look like "127.0.0.1:39091 (id: 1 rack: null) -> (" when the node answered
  # and "... -> ERROR: ..." when it did not.
  { grep -E '\(id: [0-9]+ .*\) -> \($' <<<"$out" || true; } | sed -E 's/.*\(id: ([0-9]+) .*/\1/' | sort -u | tr '\n' ' '
}

wait_serving() { # nodes...
  local want=("$@") deadline=$((SECONDS + KAFKA_START_TIMEOUT)) n
  while :; do
    for n in "${want[@]}"; do
      # Right after launch the pid may not have exec'd java yet, so only ask
      # whether the launched process is still there.
      if ! pid_alive "$(cat "$(broker_dir "$n")/pid" 2>/dev/null || echo none)"; then
        show_log_tail "$n"
        log "cluster.sh: error: broker $n exited during startup (state: $KAFKA_STATE_DIR)"
        return 1
      fi
    done
    # Ask through the first wanted node; it reports on every live node.
    local answered missing=()
    if port_open "$(plaintext_port "${want[0]}")"; then
      answered=" $(answering_nodes "${want[0]}") "
      for n in "${want[@]}"; do [[ "$answered" == *" $n "* ]] || missing+=("$n"); done
      ((${#missing[@]} == 0)) && return 0
    else
      missing=("${want[@]}")
    fi
    if ((SECONDS >= deadline)); then
      for n in "${missing[@]}"; do show_log_tail "$n"; done
      log "cluster.sh: error: broker(s) ${missing[*]} not serving after ${KAFKA_START_TIMEOUT}s (state: $KAFKA_STATE_DIR)"
      return 1
    fi
    sleep 1
  done
}

# A zombie counts as gone: in containers whose init does not reap, a dead
# broker can stay a zombie for ever.
pid_alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ "${stat%% *}" != Z ]]
}

wait_gone() { # timeout pids...
  local deadline=$((SECONDS + $1)); shift
  local pid alive
  while :; do
    alive=0
    for pid in "$@"; do pid_alive "$pid" && alive=1; done
    ((alive == 0)) && return 0
    ((SECONDS >= deadline)) && return 1
    sleep 0.3
  done
}

# SIGTERM every given node at once: stopping them one after the other would
# leave the last ones without a controller quorum to finish their shutdown.
# Returns 0 when all stopped by themselves, 2 when some had to be killed
# and are gone, 1 when some are still there.
stop_nodes() { # nodes...
  local n pid pids=() status=0
  for n in "$@"; do
    pid=$(broker_pid "$n") || continue
    kill -TERM "$pid" 2>/dev/null || true
    pids+=("$pid")
  done
  ((${#pids[@]} == 0)) && return 0
  if ! wait_gone "$KAFKA_STOP_TIMEOUT" "${pids[@]}"; then
    log "cluster.sh: warning: broker(s) did not stop within ${KAFKA_STOP_TIMEOUT}s; killing them"
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    status=2
    wait_gone 10 "${pids[@]}" || status=1
  fi
  for n in "$@"; do rm -f "$(broker_dir "$n")/pid"; done
  return $status
}

# Stops the whole cluster. Even when all nodes get the signal at once, one
# may still be in its controlled shutdown when the others, the controller
# quorum, are gone, and then waits for them until it is killed: for the
# cluster as a whole that is still a stop.
stop_cluster() {
  local status=0
  stop_nodes "${NODES[@]}" || status=$?
  ((status == 2)) && return 0
  return $status
}

# ------------------------------------------------------------------- state set-up

require_state() {
  [[ -f "$KAFKA_STATE_DIR/$STATE_MARKER" && -f "$KAFKA_STATE_DIR/env.sh" ]] \
    || die "no cluster state in $KAFKA_STATE_DIR; run '$0 start' first"
  local made_with; made_with=$(cat "$KAFKA_STATE_DIR/kafka-version" 2>/dev/null || true)
  [[ "$made_with" == "$KAFKA_VERSION" ]] \
    || die "the cluster in $KAFKA_STATE_DIR was made with Kafka $made_with; set KAFKA_VERSION=$made_with (or source its env.sh)"
}

safe_wipe_state() {
  if [[ -e "$KAFKA_STATE_DIR" ]]; then
    if [[ -f "$KAFKA_STATE_DIR/$STATE_MARKER" ]]; then
      rm -rf "$KAFKA_STATE_DIR"
    elif [[ -d "$KAFKA_STATE_DIR" && -z "$(ls -A "$KAFKA_STATE_DIR")" ]]; then
      rmdir "$KAFKA_STATE_DIR"
    else
      die "$KAFKA_STATE_DIR exists and was not made by this script; refusing to wipe it"
    fi
  fi
}

new_secret() { openssl rand -hex 16; }

# Kafka cluster ids are 16 random bytes in unpadded URL-safe base64; Kafka
# itself avoids a leading '-' so the id never looks like a CLI option.
new_cluster_id() {
  local id
  while :; do
    id=$(openssl rand -base64 16 | tr '+/' '-_' | tr -d '=\n')
    [[ ${#id} -eq 22 && "$id" != -* ]] && { echo "$id"; return; }
  done
}

write_secret() { # file value
  (umask 077; printf '%s' "$2" >"$1")
  chmod 600 "$1"
}

make_tls() {
  local t="$KAFKA_STATE_DIR/tls"
  (
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
      -subj "/CN=teldrix-kafka-test-ca" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout "$t/ca.key" -out "$KAFKA_STATE_DIR/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
      -keyout "$t/broker.key" -out "$t/broker.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$t/broker.ext"
    openssl x509 -req -in "$t/broker.csr" -CA "$KAFKA_STATE_DIR/ca.pem" -CAkey "$t/ca.key" \
      -CAcreateserial -CAserial "$t/ca.srl" -days 30 -sha256 -extfile "$t/broker.ext" -out "$t/broker.pem" 2>/dev/null
    openssl pkcs12 -export -name broker -in "$t/broker.pem" -inkey "$t/broker.key" \
      -certfile "$KAFKA_STATE_DIR/ca.pem" -passout "file:$t/keystore.password" -out "$t/broker.p12"
  ) || die "could not create the test certificates with openssl"
  chmod 644 "$KAFKA_STATE_DIR/ca.pem"
}

write_broker_config() { # node
  local n=$1 d; d=$(broker_dir "$n")
  local voters="" m
  for m in "${NODES[@]}"; do voters+="${voters:+,}$m@$HOST:$(controller_port "$m")"; done
  mkdir -p "$d/data"
  (umask 077; cat >"$d/server.properties" <<EOF
# Generated by scripts/kafka/cluster.sh for a throw-away local test cluster.
process.roles=broker,controller
node.id=$n
controller.quorum.voters=$voters
controller.listener.names=CONTROLLER
listeners=PLAINTEXT://$HOST:$(plaintext_port "$n"),SASL_SSL://$HOST:$(sasl_port "$n"),CONTROLLER://$HOST:$(controller_port "$n")
advertised.listeners=PLAINTEXT://$HOST:$(plaintext_port "$n"),SASL_SSL://$HOST:$(sasl_port "$n")
listener.security.protocol.map=PLAINTEXT:PLAINTEXT,SASL_SSL:SASL_SSL,CONTROLLER:PLAINTEXT
inter.broker.listener.name=PLAINTEXT
log.dirs=$d/data
$(rack_line "$n")
$(group_protocols_line)

listener.name.sasl_ssl.sasl.enabled.mechanisms=PLAIN,SCRAM-SHA-256,SCRAM-SHA-512
listener.name.sasl_ssl.plain.sasl.jaas.config=org.apache.kafka.common.security.plain.PlainLoginModule required user_$PLAIN_USER="$PLAIN_PASSWORD";
listener.name.sasl_ssl.scram-sha-256.sasl.jaas.config=org.apache.kafka.common.security.scram.ScramLoginModule required;
listener.name.sasl_ssl.scram-sha-512.sasl.jaas.config=org.apache.kafka.common.security.scram.ScramLoginModule required;
ssl.keystore.type=PKCS12
ssl.keystore.location=$KAFKA_STATE_DIR/tls/broker.p12
ssl.keystore.password=$KEYSTORE_PASSWORD
ssl.key.password=$KEYSTORE_PASSWORD

# Replicated like production so ISR and lag behave realistically when one
# broker is down, but with small internal topics to keep start-up cheap.
default.replication.factor=3
min.insync.replicas=2
offsets.topic.replication.factor=3
offsets.topic.num.partitions=10
transaction.state.log.replication.factor=3
transaction.state.log.min.isr=2
transaction.state.log.num.partitions=10
group.initial.rebalance.delay.ms=0
auto.create.topics.enable=false
num.partitions=1
num.network.threads=2
num.io.threads=2
num.replica.fetchers=1
background.threads=2
log.cleaner.threads=1
EOF
  )
}

rack_line() { # node
  local rack; rack=$(broker_rack "$1")
  if [[ -n "$rack" ]]; then echo "broker.rack=$rack"; else echo "# no broker.rack (KAFKA_RACKS is empty)"; fi
}

# 4.x has the new consumer group protocol (KIP-848) on by default; named here
# so that the config says what the cluster offers. In 3.x it was a preview
# that this cluster leaves off.
group_protocols_line() {
  if ((KAFKA_MAJOR >= 4)); then echo "group.coordinator.rebalance.protocols=classic,consumer"
  else echo "# classic consumer groups only (the consumer protocol needs Kafka 4)"; fi
}

write_client_config() { # file mechanism user password
  local module=org.apache.kafka.common.security.scram.ScramLoginModule
  [[ "$2" == PLAIN ]] && module=org.apache.kafka.common.security.plain.PlainLoginModule
  (umask 077; cat >"$1" <<EOF
security.protocol=SASL_SSL
sasl.mechanism=$2
sasl.jaas.config=$module required username="$3" password="$4";
ssl.truststore.type=PEM
ssl.truststore.location=$KAFKA_STATE_DIR/ca.pem
EOF
  )
}

# Plain single quotes keep the file readable by things other than bash.
env_line() {
  [[ "$2" != *"'"* ]] || die "cannot write a value with a single quote to env.sh: $2"
  printf "export %s='%s'\n" "$1" "$2"
}

write_env() {
  local s=$KAFKA_STATE_DIR
  {
    echo "# Written by scripts/kafka/cluster.sh start; source it to reach this cluster."
    env_line KAFKA_VERSION "$KAFKA_VERSION"
    env_line KAFKA_PORT_BASE "$KAFKA_PORT_BASE"
    env_line KAFKA_RACKS "$KAFKA_RACKS"
    env_line KAFKA_STATE_DIR "$s"
    env_line KAFKA_BOOTSTRAP "$(join_addresses plaintext_port)"
    env_line KAFKA_SASL_BOOTSTRAP "$(join_addresses sasl_port)"
    env_line KAFKA_CA_FILE "$s/ca.pem"
    env_line KAFKA_SCRAM256_USER "$SCRAM256_USER"
    env_line KAFKA_SCRAM256_PASSWORD_FILE "$s/$SCRAM256_USER.password"
    env_line KAFKA_SCRAM512_USER "$SCRAM512_USER"
    env_line KAFKA_SCRAM512_PASSWORD_FILE "$s/$SCRAM512_USER.password"
    env_line KAFKA_PLAIN_USER "$PLAIN_USER"
    env_line KAFKA_PLAIN_PASSWORD_FILE "$s/$PLAIN_USER.password"
    env_line KAFKA_SCRAM256_CLIENT_CONFIG "$s/client-scram-sha-256.properties"
    env_line KAFKA_SCRAM512_CLIENT_CONFIG "$s/client-scram-sha-512.properties"
    env_line KAFKA_PLAIN_CLIENT_CONFIG "$s/client-plain.properties"
    env_line KAFKA_HOME "$KAFKA_CACHE_DIR"
    env_line KAFKA_LIBS "$KAFKA_LIBS"
    env_line KAFKA_CLASSPATH "$KAFKA_LIBS/*"
    env_line KAFKA_CLUSTER_SH "$SCRIPT_PATH"
    [[ -z "$KAFKA_JMX_PORT_BASE" ]] || env_line KAFKA_JMX_PORT_BASE "$KAFKA_JMX_PORT_BASE"
  } >"$s/env.sh"
}

do_start() {
  local up; up=$(running_nodes)
  if [[ "$up" == "${NODES[*]}" ]]; then
    log "Kafka cluster already running (brokers ${NODES[*]}, state $KAFKA_STATE_DIR)"
    return 0
  fi
  need_kafka
  if [[ -n "$up" ]]; then
    # Half a cluster: bring back the missing nodes on their existing data.
    require_state
    local n missing=()
    for n in "${NODES[@]}"; do is_running "$n" || missing+=("$n"); done
    log "brokers $up already running; starting ${missing[*]}"
    check_ports_free "${missing[@]}"
    for n in "${missing[@]}"; do launch_broker "$n"; done
    wait_serving "${NODES[@]}" || { stop_nodes "${missing[@]}" || true; exit 1; }
    return 0
  fi

  need_openssl
  check_port_base
  check_jmx_port_base
  check_racks
  check_ports_free "${NODES[@]}"
  safe_wipe_state
  mkdir -p "$KAFKA_STATE_DIR"
  touch "$KAFKA_STATE_DIR/$STATE_MARKER"
  echo "$KAFKA_VERSION" >"$KAFKA_STATE_DIR/kafka-version"

  SCRAM256_PASSWORD=$(new_secret)
  SCRAM512_PASSWORD=$(new_secret)
  PLAIN_PASSWORD=$(new_secret)
  KEYSTORE_PASSWORD=$(new_secret)
  mkdir -m 700 "$KAFKA_STATE_DIR/tls"
  write_secret "$KAFKA_STATE_DIR/tls/keystore.password" "$KEYSTORE_PASSWORD"
  write_secret "$KAFKA_STATE_DIR/$SCRAM256_USER.password" "$SCRAM256_PASSWORD"
  write_secret "$KAFKA_STATE_DIR/$SCRAM512_USER.password" "$SCRAM512_PASSWORD"
  write_secret "$KAFKA_STATE_DIR/$PLAIN_USER.password" "$PLAIN_PASSWORD"
  make_tls

  printf '%s\n' "request.timeout.ms=10000" "default.api.timeout.ms=20000" \
    >"$KAFKA_STATE_DIR/admin-plaintext.properties"
  write_client_config "$KAFKA_STATE_DIR/client-scram-sha-256.properties" SCRAM-SHA-256 "$SCRAM256_USER" "$SCRAM256_PASSWORD"
  write_client_config "$KAFKA_STATE_DIR/client-scram-sha-512.properties" SCRAM-SHA-512 "$SCRAM512_USER" "$SCRAM512_PASSWORD"
  write_client_config "$KAFKA_STATE_DIR/client-plain.properties" PLAIN "$PLAIN_USER" "$PLAIN_PASSWORD"

  local cluster_id n pids=() rc=0
  cluster_id=$(new_cluster_id)
  echo "$cluster_id" >"$KAFKA_STATE_DIR/cluster-id"
  for n in "${NODES[@]}"; do
    write_broker_config "$n"
    # The SCRAM credentials go into the bootstrap metadata of every node, so
    # they exist from the first second without a running admin client.
    run_tool storage format --ignore-formatted -t "$cluster_id" -c "$(broker_dir "$n")/server.properties" \
      --add-scram "SCRAM-SHA-256=[name=$SCRAM256_USER,password=$SCRAM256_PASSWORD]" \
      --add-scram "SCRAM-SHA-512=[name=$SCRAM512_USER,password=$SCRAM512_PASSWORD]" \
      >"$(broker_dir "$n")/format.log" 2>&1 &
    pids+=($!)
  done
  for n in "${!pids[@]}"; do
    if ! wait "${pids[$n]}"; then
      cat "$(broker_dir "${NODES[$n]}")/format.log" >&2
      rc=1
    fi
  done
  ((rc == 0)) || die "formatting the storage failed"

  for n in "${NODES[@]}"; do launch_broker "$n"; done
  if ! wait_serving "${NODES[@]}"; then
    stop_nodes "${NODES[@]}" || true
    exit 1
  fi
  write_env
  log "Kafka $KAFKA_VERSION cluster up: plaintext $(join_addresses plaintext_port), SASL_SSL $(join_addresses sasl_port)"
  log "source $(printf %q "$KAFKA_STATE_DIR/env.sh")"
}

# Brings a stopped cluster back on its data, passwords and certificates;
# `start` would begin afresh.
# env.sh names this script for the commands of the tests: a cluster resumed
# from another clone (whose script may be gone) is pointed here.
point_env_here() {
  sed -i '/^export KAFKA_CLUSTER_SH=/d' "$KAFKA_STATE_DIR/env.sh"
  env_line KAFKA_CLUSTER_SH "$SCRIPT_PATH" >>"$KAFKA_STATE_DIR/env.sh"
}

do_resume() {
  require_state
  need_kafka
  check_jmx_port_base
  local n missing=()
  for n in "${NODES[@]}"; do is_running "$n" || missing+=("$n"); done
  if ((${#missing[@]} == 0)); then
    point_env_here
    log "Kafka cluster already running (brokers ${NODES[*]}, state $KAFKA_STATE_DIR)"
    return 0
  fi
  check_ports_free "${missing[@]}"
  for n in "${missing[@]}"; do launch_broker "$n"; done
  wait_serving "${NODES[@]}" || { stop_nodes "${missing[@]}" || true; exit 1; }
  # env.sh keeps what start wrote (racks, passwords); only the JMX ports
  # follow this launch.
  sed -i '/^export KAFKA_JMX_PORT_BASE=/d' "$KAFKA_STATE_DIR/env.sh"
  [[ -z "$KAFKA_JMX_PORT_BASE" ]] || env_line KAFKA_JMX_PORT_BASE "$KAFKA_JMX_PORT_BASE" >>"$KAFKA_STATE_DIR/env.sh"
  point_env_here
  log "Kafka $KAFKA_VERSION cluster resumed on the data in $KAFKA_STATE_DIR"
}

do_start_broker() { # node
  check_node "$1"
  require_state
  if is_running "$1"; then log "broker $1 already running"; return 0; fi
  need_kafka
  check_ports_free "$1"
  launch_broker "$1"
  wait_serving "$1"
}

do_status() {
  local n pid any=1
  echo "Kafka $KAFKA_VERSION test cluster, state $KAFKA_STATE_DIR"
  for n in "${NODES[@]}"; do
    if pid=$(broker_pid "$n"); then
      echo "broker $n: running (pid $pid) plaintext $(plaintext_port "$n") sasl_ssl $(sasl_port "$n") controller $(controller_port "$n")$(rack_of_state "$n")"
      any=0
    else
      echo "broker $n: stopped"
    fi
  done
  return $any
}

# The rack broker N was configured with, as " rack NAME"; empty without one.
rack_of_state() { # node
  local rack
  rack=$(sed -n 's/^broker.rack=//p' "$(broker_dir "$1")/server.properties" 2>/dev/null || true)
  [[ -n "$rack" ]] && echo " rack $rack"
  return 0
}

# A JSON file naming every partition of TOPIC, for LeaderElectionCommand,
# which takes a whole topic only this way.
write_partitions_json() { # topic file
  local desc count extra=()
  mapfile -t extra < <(client_config_args --command-config)
  desc=$(run_tool topics --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --describe --topic "$1") \
    || { rm -f "$2"; die "cannot describe topic $1"; }
  count=$(sed -n 's/.*PartitionCount: *\([0-9]*\).*/\1/p' <<<"$desc" | head -n1)
  [[ "$count" =~ ^[0-9]+$ ]] || { rm -f "$2"; die "no partition count for topic $1 in: $desc"; }
  {
    printf '{"partitions":['
    local p
    for ((p = 0; p < count; p++)); do
      ((p > 0)) && printf ','
      printf '{"topic":"%s","partition":%d}' "$1" "$p"
    done
    printf ']}\n'
  } >"$2"
}

do_elect_leaders() { # [topic]
  need_kafka
  local extra=() target=(--all-topic-partitions) tmp=""
  if [[ -n "${1:-}" ]]; then
    tmp=$(mktemp "${TMPDIR:-/tmp}/teldrix-elect.XXXXXX.json")
    write_partitions_json "$1" "$tmp"
    target=(--path-to-json-file "$tmp")
  fi
  mapfile -t extra < <(client_config_args --admin.config)
  local rc=0
  run_tool leader-election --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --election-type PREFERRED \
    "${target[@]}" || rc=$?
  [[ -n "$tmp" ]] && rm -f "$tmp"
  return $rc
}

# The node id of GROUP's coordinator, as Kafka's group tool reports it.
do_group_coordinator() { # group
  need_kafka
  local extra=() out id
  mapfile -t extra < <(client_config_args --command-config)
  out=$(run_tool groups --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --describe --group "$1" --state) \
    || die "kafka-consumer-groups failed for group $1"
  # GROUP  COORDINATOR (ID)  ASSIGNMENT-STRATEGY  STATE  #MEMBERS; the
  # coordinator reads "127.0.0.1:19091 (1)".
  id=$(awk -v g="$1" '$1 == g { for (i = 2; i <= NF; i++) if ($i ~ /^\([0-9]+\)$/) { gsub(/[()]/, "", $i); print $i; exit } }' <<<"$out")
  [[ -n "$id" ]] || die "no coordinator for group $1 in: $out"
  echo "$id"
}

do_consume() { # topic group [max] (protocol from KAFKA_GROUP_PROTOCOL)
  local protocol="${KAFKA_GROUP_PROTOCOL:-classic}" extra=()
  case "$protocol" in
    classic) ;;
    consumer) ((KAFKA_MAJOR >= 4)) || die "KAFKA_GROUP_PROTOCOL=consumer needs Kafka 4 (this cluster runs $KAFKA_VERSION)" ;;
    *) die "KAFKA_GROUP_PROTOCOL must be classic or consumer (got '$protocol')" ;;
  esac
  need_kafka
  mapfile -t extra < <(client_config_args --consumer.config)
  [[ -n "${3:-}" ]] && extra+=(--max-messages "$3")
  [[ -n "${KAFKA_CONSUME_TIMEOUT_MS:-}" ]] && extra+=(--timeout-ms "$KAFKA_CONSUME_TIMEOUT_MS")
  # Only 4.x knows the setting; 3.x consumers speak the classic protocol.
  ((KAFKA_MAJOR >= 4)) && extra+=(--consumer-property "group.protocol=$protocol")
  exec_tool console-consumer --bootstrap-server "$(client_bootstrap)" --topic "$1" --group "$2" \
    --consumer-property auto.offset.reset=earliest "${extra[@]}"
}

do_clean() {
  stop_nodes "${NODES[@]}" || true
  safe_wipe_state
}

plaintext_bootstrap() { join_addresses plaintext_port; }

usage() {
  cat <<EOF
usage: $0 COMMAND [ARGS]

  fetch                          download Apache Kafka $KAFKA_VERSION jars into .cache/kafka/
  start                          start (or complete) the three-broker cluster; fresh data and passwords
  resume                         start the stopped brokers on the data of the last start
  stop                           stop all brokers gracefully (killing, after
                                 KAFKA_STOP_TIMEOUT, any still shutting down)
  stop-broker N | kill-broker N  stop broker N gracefully | with SIGKILL
  start-broker N                 restart broker N and wait until it serves
  status                         show which brokers run (exit 1 if none)
  clean                          stop everything and remove the state folder
  topic-create NAME PARTITIONS [RF]   (RF defaults to 3)
  topic-delete NAME
  topics                         list topics
  produce TOPIC RATE [COUNT]     produce COUNT (default: endless) 100-byte records at RATE/s
  consume TOPIC GROUP [MAX]      consume in GROUP from the earliest offset, printing values
                                 (group protocol: KAFKA_GROUP_PROTOCOL=classic|consumer)
  consume-new TOPIC GROUP [MAX]  the same on the new consumer group protocol (KIP-848, Kafka 4)
  group-commit TOPIC GROUP...    commit TOPIC's earliest offsets for each GROUP without joining it:
                                 groups that exist with no members
  groups                         list the consumer groups (on 4.x with their protocol type)
  group-describe GROUP           Kafka's own view of the group's offsets and lag
  group-state GROUP              the group's coordinator, protocol/assignor, state and member count
  group-coordinator GROUP        the node id of the group's coordinator
  elect-leaders [TOPIC]          preferred leader election for TOPIC (default: every partition);
                                 elect-leaders __consumer_offsets moves group coordinators back
  run-class CLASS [ARGS]         run any class on the Kafka classpath (tool logging)

environment: KAFKA_PORT_BASE=$KAFKA_PORT_BASE KAFKA_STATE_DIR=$KAFKA_STATE_DIR KAFKA_VERSION=$KAFKA_VERSION
  KAFKA_RACKS=$KAFKA_RACKS (racks of brokers 1-3 at start; empty: none)
  KAFKA_JMX_PORT_BASE=$KAFKA_JMX_PORT_BASE (remote JMX of broker N on that base + N; empty: none)
  produce/consume/topic/group commands use KAFKA_CLIENT_CONFIG (a client
  properties file) and KAFKA_CLIENT_BOOTSTRAP when set, e.g. to go through SASL_SSL.
EOF
}

client_bootstrap() { echo "${KAFKA_CLIENT_BOOTSTRAP:-$(plaintext_bootstrap)}"; }

client_config_args() { # option-name
  if [[ -n "${KAFKA_CLIENT_CONFIG:-}" ]]; then printf '%s\n%s\n' "$1" "$KAFKA_CLIENT_CONFIG"; fi
}

main() {
  local cmd="${1:-}"
  [[ $# -gt 0 ]] && shift
  local extra=()
  case "$cmd" in
    fetch) do_fetch ;;
    start) do_start ;;
    resume) do_resume ;;
    stop) stop_cluster ;;
    stop-broker) check_node "${1:-}"; is_running "$1" || log "broker $1 is not running"; stop_nodes "$1" || return 1 ;;
    kill-broker)
      check_node "${1:-}"
      local pid
      if pid=$(broker_pid "$1"); then
        kill -KILL "$pid"; wait_gone 10 "$pid"; rm -f "$(broker_dir "$1")/pid"
      else
        log "broker $1 is not running"
      fi ;;
    start-broker) do_start_broker "${1:-}" ;;
    status) do_status ;;
    clean) do_clean ;;
    topic-create)
      [[ $# -ge 2 ]] || die "usage: topic-create NAME PARTITIONS [RF]"
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      run_tool topics --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --create --topic "$1" \
        --partitions "$2" --replication-factor "${3:-3}" ;;
    topic-delete)
      [[ $# -ge 1 ]] || die "usage: topic-delete NAME"
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      run_tool topics --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --delete --topic "$1" ;;
    topics)
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      run_tool topics --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --list ;;
    produce)
      [[ $# -ge 2 ]] || die "usage: produce TOPIC RATE [COUNT]"
      need_kafka
      mapfile -t extra < <(client_config_args --producer.config)
      exec_tool perf-producer --topic "$1" --throughput "$2" --num-records "${3:-2000000000}" \
        --record-size "${KAFKA_RECORD_SIZE:-100}" "${extra[@]}" \
        --producer-props "bootstrap.servers=$(client_bootstrap)" acks=all ;;
    consume)
      [[ $# -ge 2 ]] || die "usage: consume TOPIC GROUP [MAX]"
      do_consume "$@" ;;
    consume-new)
      [[ $# -ge 2 ]] || die "usage: consume-new TOPIC GROUP [MAX]"
      KAFKA_GROUP_PROTOCOL=consumer do_consume "$@" ;;
    group-commit)
      [[ $# -ge 2 ]] || die "usage: group-commit TOPIC GROUP..."
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      local topic=$1 group groups=()
      shift
      for group in "$@"; do groups+=(--group "$group"); done
      run_tool groups --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --reset-offsets --to-earliest \
        --execute --topic "$topic" "${groups[@]}" >/dev/null ;;
    group-describe)
      [[ $# -ge 1 ]] || die "usage: group-describe GROUP"
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      run_tool groups --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --describe --group "$1" ;;
    groups)
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      # 4.x tells each group's protocol (Classic or Consumer) with --type.
      ((KAFKA_MAJOR >= 4)) && extra+=(--type)
      run_tool groups --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --list ;;
    group-state)
      [[ $# -ge 1 ]] || die "usage: group-state GROUP"
      need_kafka
      mapfile -t extra < <(client_config_args --command-config)
      run_tool groups --bootstrap-server "$(client_bootstrap)" "${extra[@]}" --describe --group "$1" --state ;;
    group-coordinator)
      [[ $# -ge 1 ]] || die "usage: group-coordinator GROUP"
      do_group_coordinator "$1" ;;
    elect-leaders) do_elect_leaders "${1:-}" ;;
    run-class)
      [[ $# -ge 1 ]] || die "usage: run-class CLASS [ARGS]"
      need_kafka
      local cls=$1; shift
      set_java_args tools
      exec java "${JAVA_ARGS[@]}" "$cls" "$@" ;;
    ""|-h|--help|help) usage ;;
    *) usage >&2; exit 2 ;;
  esac
}

main "$@"
