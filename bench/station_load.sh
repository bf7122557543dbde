#!/usr/bin/env bash
# Load runs of the headless station against veltora-sim: the time of one
# unit against its floor, 1 port against 16, and the delay from a reply to
# its verdict line. Called by scripts/bench (unit|scaling|latency) with the
# build folder holding sim/veltora-sim, sim/veltora-dltool, src/app/veltora.
#
# Every station log line is stamped on arrival ($EPOCHREALTIME); the
# simulator's per-module logs are stamped by the simulator. Both run with
# TZ=UTC so the two clocks compare as seconds of the day.
set -euo pipefail
what=$1
build=$2
sim="$build/sim/veltora-sim"
dltool="$build/sim/veltora-dltool"
station="$build/src/app/veltora"
export TZ=UTC LC_ALL=C

work=$(mktemp -d /tmp/veltora-load.XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ "${KEEP:-0}" = 1 ] && echo "load: work folder $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# The module timings the unit run waits for (milliseconds); the floor is
# computed from the same numbers.
RESTART=300 ACQ=2000 BITSYNC=3000 TTFF_COLD=3000 TTFF_HOT=1500 FIX=1000
IMAGE_BYTES=65536

# start_sim DIR COUNT FIX_INTERVAL
start_sim() {
  local dir=$1 count=$2 fix=$3
  mkdir -p "$dir"
  cat > "$dir.ini" <<INI
[Module]
RestartMs=$RESTART
AcqMs=$ACQ
BitSyncMs=$BITSYNC
TtffColdMs=$TTFF_COLD
TtffHotMs=$TTFF_HOT
FixInterval=$fix
INI
  "$sim" --dir "$dir" --count "$count" --config "$dir.ini" > "$dir.ports" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ "$(wc -l < "$dir.ports")" -ge "$count" ] && break
    sleep 0.1
  done
  sleep 1.2   # the modules boot
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

# station_ini DIR PORTS ITEMS BAUD UPDATE_HZ (the modules' factory rate)
station_ini() {
  local dir=$1 ports=$2 items=$3 baud=$4 hz=$5 list=""
  mkdir -p "$dir"
  for i in $(seq "$ports"); do list="$list$i,"; done
  "$dltool" da "$dir/agent.da" >/dev/null
  "$dltool" rom "$dir/firmware.rom" --version "Ostra_1.8,0000" --size "$IMAGE_BYTES" >/dev/null
  "$dltool" scatter "$dir/scat.txt" >/dev/null
  cat > "$dir/Veltora.ini" <<INI
[System]
ComSelect=$list
Enable_Test=$items
Baudrate_NMEA=$baud
PortDevice=$work/modules/COM{n}
[Basic]
FlashDownload_DA7110_Path=$dir/agent.da
FlashDownload_ROM_Path=$dir/firmware.rom
Update_Hz=$hz
[Option]
7110=1
INI
}

# run_station DIR ARGS... : stamped log in DIR/out, CPU seconds and peak RSS
# (kB) of the station in DIR/usage, wall seconds in DIR/wall.
run_station() {
  local dir=$1; shift
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$dir/usage" "$station" --headless --dir "$dir" "$@" 2> "$dir/err" |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$dir/out" || true
  awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }' > "$dir/wall"
}

# The seconds of the day of a simulator log stamp HH:MM:SS.mmm.
sim_stamps='function tod(s,  p) { split(s, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }'

case "$what" in
  unit)
    # The demo's GPS module line (download, version, acquisition, bit sync,
    # signal quality, cold start, factory reset, NMEA type, update rate),
    # one port, modules with the timings above.
    items=${ITEMS:-0x8305F}
    start_sim "$work/modules" 1 "$FIX"
    station_ini "$work/st" 1 "$items" 38400 1
    run_station "$work/st" --runs 1
    stop_sim
    dlrate=$(sed -n 's/^Baudrate_Update=//p' "$work/st/Veltora.ini" | tr -d '\r')
    csv=$(ls "$work"/st/Test_Log_*.csv)
    echo "unit: CSV line: $(tail -1 "$csv" | tr -d '\r')" >&2
    # Per item: from the previous verdict (or the run's first line) to this
    # item's verdict; what the modules and the prescribed pauses make it wait
    # (floor, ms) beside it. Pauses: set-up 300, end 1100 (+1000 while
    # the end phase waits), per item as its procedure sleeps.
    awk -v restart="$RESTART" -v acq="$ACQ" -v bitsync="$BITSYNC" -v cold="$TTFF_COLD" \
        -v hot="$TTFF_HOT" -v fix="$FIX" -v image="$IMAGE_BYTES" -v wall="$(cat "$work/st/wall")" \
        -v dlfile="$work/modules/COM1.log" '
      function floor_of(t) {
        # The download floor comes from the simulator log: from the first
        # boot-ROM byte to the module running its new image, plus the 1.5 s
        # the station lets the new firmware start.
        if (t ~ /Flash Download/) return dl
        if (t ~ /Firmware Version/) return 1500 + 300 + 100
        if (t ~ /Acquisition/) return restart + 300 + acq
        if (t ~ /Bit Sync/) return 200 + (bitsync - acq)
        if (t ~ /Signal/) return 200 + 14 * fix
        if (t ~ /Cold Start/) return 1200 + cold
        if (t ~ /Hot Start/) return 1100 + hot
        if (t ~ /Reset/) return 100 + restart
        if (t ~ /NMEA/) return 100 + restart + 50
        if (t ~ /Update/) return 100 + restart + 50
        return 0
      }
      BEGIN {
        dl = 0
        while ((getline l < dlfile) > 0) {
          if (l ~ /EV reset into the boot ROM/ && dl0 == "") { split(l, f, " "); dl0 = f[1] }
          if (l ~ /EV firmware .* written/ && dl0 != "") { split(l, f, " "); dl1 = f[1] }
        }
        if (dl0 != "" && dl1 != "") {
          split(dl0, a, ":"); split(dl1, b, ":")
          dl = ((b[1] - a[1]) * 3600 + (b[2] - a[2]) * 60 + (b[3] - a[3])) * 1000
        }
      }
      { t = $1; line = substr($0, index($0, " ") + 1); sub(/^COM[0-9]+: /, "", line) }
      NR == 1 { prev = t }
      function close_item(  ms, fl) {
        if (title == "" || last == "") return
        ms = (last - prev) * 1000; fl = floor_of(title)
        printf "  %-28s %8.0f ms   floor %6.0f ms   rest %6.0f ms\n", title, ms, fl, ms - fl
        total_floor += fl; items_ms += ms; prev = last; title = ""; last = ""
      }
      line ~ /^\[/ { close_item(); title = line; next }
      line ~ /^     (Pass|Fail)/ { last = t }
      END {
        end_floor = 1100
        rest = wall * 1000 - items_ms
        printf "  %-28s %8.0f ms   floor %6.0f ms   rest %6.0f ms\n", "set-up, end, report", rest, end_floor, rest - end_floor
        total_floor += end_floor
        printf "  %-28s %8.0f ms   floor %6.0f ms\n", "unit", wall * 1000, total_floor
        printf "unit: %.2f (%.1f s over a floor of %.1f s)\n", wall * 1000 / total_floor, wall, total_floor / 1000
      }' "$work/st/out"
    ;;

  scaling)
    # The unit's item set on 1 and on 16 modules whose factory output is
    # 10 fixes a second at 115200 baud; the station's CPU and peak memory in
    # the 16-port run.
    items=${ITEMS:-0x8305F}
    runs=${RUNS:-1}
    for n in 1 16; do
      start_sim "$work/modules" "$n" 100
      station_ini "$work/st$n" "$n" "$items" 115200 10
      run_station "$work/st$n" --runs "$runs"
      stop_sim
      rm -rf "$work/modules"
      read -r u s m < <(tail -1 "$work/st$n/usage")
      lines=$(($(cat "$work"/st$n/Test_Log_*.csv | wc -l) - 1))
      echo "scaling: $n port(s): $(cat "$work/st$n/wall") s for $runs presses, $lines CSV lines, CPU $u s user + $s s system, peak RSS $((m / 1024)) MB" >&2
    done
    read -r u s m < <(tail -1 "$work/st16/usage")
    awk -v a="$(cat "$work/st1/wall")" -v b="$(cat "$work/st16/wall")" -v u="$u" -v s="$s" -v m="$m" 'BEGIN {
      printf "scaling: %.3f (16 ports over 1 port; station CPU %.1f %% of a core, peak RSS %.1f MB with 16 ports)\n",
             b / a, (u + s) * 100 / b, m / 1024 }'
    ;;

  latency)
    # 16 modules streaming 10 fixes a second; configuration items, several
    # presses. For every verdict line: the time since the module's last
    # reply (the simulator stamps a reply when its last byte is written).
    items=${ITEMS:-0x83002}
    runs=${RUNS:-4}
    start_sim "$work/modules" 16 100
    station_ini "$work/st" 16 "$items" 115200 10
    run_station "$work/st" --runs "$runs"
    stop_sim
    for k in $(seq 16); do
      { awk "$sim_stamps"'$2 == "TX" { printf "%.6f T\n", tod($1) }' "$work/modules/COM$k.log"
        awk -v tag="COM$k:" '$2 == tag && ($3 ~ /^Pass!!/ || $3 ~ /^Fail\(/) { printf "%.6f V\n", $1 % 86400 }' "$work/st/out"
      } | sort -n | awk '$2 == "T" { tx = $1 } $2 == "V" && tx != "" { printf "%.1f\n", ($1 - tx) * 1000 }'
    done | sort -n > "$work/lat"
    n=$(wc -l < "$work/lat")
    [ "$n" -gt 0 ] || { echo "latency: no verdicts measured" >&2; exit 1; }
    p50=$(awk -v n="$n" 'NR == int((n - 1) * 0.50) + 1' "$work/lat")
    p99=$(awk -v n="$n" 'NR == int((n - 1) * 0.99) + 1' "$work/lat")
    max=$(tail -1 "$work/lat")
    echo "latency: $n verdicts, max $max ms" >&2
    echo "latency: p50 $p50 ms, p99 $p99 ms"
    ;;
  *)
    echo "usage: station_load.sh unit|scaling|latency BUILD" >&2
    exit 2
    ;;
esac
