# Shared by the measure-* scripts: a temporary root with a sample-based plant, the
# communication-daemon simulator and velkd on it, their clean-up, and what is read about the
# daemon from /proc. Source it after `set -euo pipefail` and setting `top`.

plant_pids=()
plant_roots=()

# Stops every simulator and daemon started here (last started first) and removes the roots.
plant_cleanup() {
  local i p
  for ((i = ${#plant_pids[@]} - 1; i >= 0; i--)); do
    p="${plant_pids[$i]}"
    if kill -0 "$p" 2>/dev/null; then
      kill -TERM "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  plant_pids=()
  for p in "${plant_roots[@]}"; do rm -rf "$p"; done
  plant_roots=()
}
trap plant_cleanup EXIT

# plant_build_dir [dir] TARGET...: echoes the build tree to use; without a directory the release
# tree is set up and built with the given targets first.
plant_build_dir() {
  local build="$1"
  shift
  if [[ -z "$build" ]]; then
    "$top/scripts/setup" >&2
    VELK_JOBS="${VELK_JOBS:-4}" "$top/scripts/build" release "$@" >&2
    build="$top/build/release"
  fi
  (cd "$build" && pwd)
}

# plant_root NAME: a fresh copy of the sample plant in a temporary root; echoes its path.
plant_root() {
  local root
  root="$(mktemp -d "/tmp/velk-$1.XXXXXX")"
  cp -a "$top/sample/." "$root/"
  mkdir -p "$root/tmp" "$root/var/tmp"
  printf 'normalReboot\n' > "$root/var/tmp/logger_reboot"
  echo "$root"
}

plant_settings() { echo "$1/usr/local/etc/kestahome/SettingsXML"; }

# plant_quiet_logs ROOT: debug and raw-data lines would measure the log writer, not polling.
# The summary rows go to their database every minute, as in the sample: with the default of five
# minutes the rows of 248 devices waiting in memory would be most of what is measured.
plant_quiet_logs() {
  cat > "$(plant_settings "$1")/LoggerSetting.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<LoggerSetting>
	<LogLevel>2</LogLevel>
	<EnableInfoLog>1</EnableInfoLog>
	<WatchdogFileUpdateInterval>5</WatchdogFileUpdateInterval>
	<SummaryDBWriteInterval>1</SummaryDBWriteInterval>
</LoggerSetting>
EOF
}

# plant_large ROOT CHANNEL...: 31 devices of the sample's PCS model on each channel, polled every
# second, in SystemSetting.xml and in the simulator's scenario ROOT/velkcd-sim.scn.
plant_large() {
  local root="$1"
  shift
  python3 - "$(plant_settings "$root")/SystemSetting.xml" "$root/velkcd-sim.scn" "$@" <<'EOF'
import re, sys
settings, scenario, channels = sys.argv[1], sys.argv[2], [int(c) for c in sys.argv[3:]]
text = open(settings).read()
parts, lines, device_id = [], [], 0
for ch in channels:
    addresses = []
    for address in range(1, 32):
        device_id += 1
        addresses.append(
            '<address no="%d"><deviceId>%d</deviceId><deviceName>PCS-%d-%d</deviceName>'
            '<enable_measurement_time>1</enable_measurement_time>'
            '<enable_error_time>1</enable_error_time><modbusAddress>%d</modbusAddress>'
            '<errorWaitingTime>60</errorWaitingTime><type>PCS</type><subtype>PV</subtype>'
            '<manufacturer>SampleMaker</manufacturer><model>SP50</model>'
            '<modelVersion>1.0</modelVersion>'
            '<deviceSettingFile>lggrdev_sample_pcs</deviceSettingFile><databit>3</databit>'
            '<stopbit>0</stopbit><parity>0</parity><comInterval>1</comInterval>'
            '<comIntervalUnit>1</comIntervalUnit><comEnabled>1</comEnabled></address>'
            % (address, device_id, ch, address, address))
        name = "d%d_%d" % (ch, address)
        lines.append("device %s rtu channel=%d slave=%d" % (name, ch, address))
        for table in ("holding", "input"):
            lines.append("%s %s 0 1 0 %d 2000 2010 2020 600 5000" % (table, name, 4000 + address))
    parts.append('<channel no="%d"><baudRate>9600</baudRate><receptionInterval>1</receptionInterval>'
                 '<addressList>%s</addressList></channel>' % (ch, "".join(addresses)))
text = re.sub(r'<channelList[^>]*>.*</channelList>',
              '<channelList maxDeviceId="%d">%s</channelList>' % (device_id, "".join(parts)),
              text, flags=re.S)
open(settings, "w").write(text)
open(scenario, "w").write("\n".join(lines) + "\n")
EOF
}

plant_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# plant_start_sim BUILD ROOT [simulator option...]: the simulator on the daemon's socket with
# ROOT/velkcd-sim.scn, recording into ROOT/record; sets plant_simpid.
plant_start_sim() {
  local build="$1" root="$2"
  shift 2
  local sock="$root/mnt/system/velkcom/velko.com"
  mkdir -p "$(dirname "$sock")"
  "$build/tools/velkcd-sim/velkcd-sim" --socket "$sock" --scenario "$root/velkcd-sim.scn" \
    --record "$root/record" "$@" >"$root/sim.out" 2>&1 &
  plant_simpid=$!
  plant_pids+=("$plant_simpid")
  local _
  for _ in $(seq 1 200); do [[ -S "$sock" ]] && break; sleep 0.05; done
  [[ -S "$sock" ]] || { echo "velkcd-sim did not start:" >&2; cat "$root/sim.out" >&2; exit 1; }
}

# plant_start_daemon BUILD ROOT PORT: velkd on ROOT with its HTTP port at PORT (MEASURE_ENV
# adds environment settings); sets plant_pid.
plant_start_daemon() {
  local build="$1" root="$2" port="$3"
  # shellcheck disable=SC2086
  VELK_ROOT="$root" VELK_HTTP_PORT="$port" ${MEASURE_ENV:-} "$build/velkd" >"$root/velkd.out" 2>&1 &
  plant_pid=$!
  plant_pids+=("$plant_pid")
}

# plant_wait_http ROOT: waits (30 s at most) until the daemon serves its HTTP port.
plant_wait_http() {
  local deadline=$((SECONDS + 30))
  until grep -q '\] LSvr HTTP port:' "$1/velkd.out" 2>/dev/null; do
    plant_alive "$1"
    ((SECONDS < deadline)) || { echo "no HTTP port within 30 s" >&2; exit 1; }
    sleep 0.05
  done
}

# plant_command ROOT PORT NAME: sends one command request to the daemon's HTTP port; echoes
# the reply's status.
plant_command() {
  local body="$1/command.xml"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<commandRequest id="1">\n<command>%s</command>\n</commandRequest>\n' \
    "$3" > "$body"
  curl -s --max-time 30 -X POST --data-binary "@$body" "http://127.0.0.1:$2/" |
    sed -n 's|.*<status>\(.*\)</status>.*|\1|p'
}

# Device polls served so far: the entries of every recorded block.
plant_polls_served() {
  awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^entries=/) { sub("entries=", "", $i); n += $i } } END { print n + 0 }' \
    "$1/record" 2>/dev/null || echo 0
}
plant_anon_kb() { awk '/^Anonymous:/ {print $2}' "/proc/$plant_pid/smaps_rollup"; }
plant_status_kb() { awk -v key="$1" '$1 == key {print $2}' "/proc/$plant_pid/status"; }
# User and system time of the whole daemon, in clock ticks.
plant_cpu_ticks() { awk '{print $14 + $15}' "/proc/$plant_pid/stat"; }
plant_alive() {
  kill -0 "$plant_pid" 2>/dev/null || { echo "velkd ended:" >&2; tail -n 30 "$1/velkd.out" >&2; exit 1; }
}
