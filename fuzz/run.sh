#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of this folder.
#
#   fuzz/run.sh build                 configure and build build/fuzz (clang, -DVANESIM_FUZZ=ON)
#   fuzz/run.sh fuzz [TARGET...]      fuzz each target (all by default) for FUZZ_SECONDS
#                                     (default 60) or FUZZ_RUNS executions, whichever
#                                     ends first, FUZZ_JOBS targets at a time (default 1;
#                                     above 1 each run logs to build/fuzz/work/<target>.fuzz.log
#                                     and a table of every run's figures ends the output;
#                                     FUZZ_TIMEOUT raises the 1 s limit per input);
#                                     new crash, timeout and out-of-memory inputs are kept
#                                     in fuzz/crashes/<target>/
#   fuzz/run.sh regress               every target over its seeds and kept crash inputs, then
#                                     REGRESS_RUNS (3000) runs from a fixed seed (what CI runs),
#                                     REGRESS_JOBS targets at a time
#   fuzz/run.sh coverage [TARGET...]  line coverage of each reader's sources reached by the
#                                     inputs kept so far (build/fuzz-cov, no sanitizers)
#
# The inputs a run finds worth keeping go to build/fuzz/corpus/<target>/ (not committed);
# the next run starts from them and from the seeds in fuzz/corpus/<target>/. Each target
# runs in its own folder build/fuzz/work/<target>/, where relative paths of its input land.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build}
[[ $BUILD = /* ]] || BUILD=$ROOT/$BUILD
BUILD=$BUILD/fuzz
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
REGRESS_RUNS=${REGRESS_RUNS:-3000}
REGRESS_SECONDS=${REGRESS_SECONDS:-15}
REGRESS_TIMEOUT=${REGRESS_TIMEOUT:-10}

# target  dictionary  longest input  the reader's sources (for fuzz/run.sh coverage)
TARGETS=(
  "props_read    props_read.dict  8192 keelson/props/props_io.cpp"
  "xml_read      xml.dict         8192 keelson/misc/xml_reader.cpp"
  "ember_compile ember.dict       4096 keelson/ember/lexer.cpp,keelson/ember/parser.cpp,keelson/ember/codegen.cpp"
  "ember_run     ember.dict       2048 keelson/ember/vm.cpp,keelson/ember/lib_core.cpp,keelson/ember/hash.cpp,keelson/ember/string.cpp"
  "options       options.dict     2048 src/Main/options.cpp,src/Main/option_handlers.cpp"
  "option_values values.dict      256  src/Main/option_parsers.cpp"
  "zonefile      zonefile.dict    4096 keelson/timing/zonefile.cpp"
  "binary_io     gzip.dict        2048 keelson/misc/binary_io.cpp"
  "stg_read      stg.dict         4096 keelson/scene/landdb/reader_writer_stg.cpp"
  "tile_objects  tile_objects.dict 4096 keelson/scene/landdb/apt_signs.cpp,keelson/scene/landdb/building_bin.cpp"
  "gzip_stream   gzip.dict        4096 keelson/misc/file_streams.cpp"
  "rvx_read      rvx.dict         8192 keelson/io/ks_binobj/binobj.cpp,keelson/scene/landdb/tile_geometry_bin.cpp"
  "star_catalog  -                4096 keelson/math/star_catalog.cpp"
  "container_file gzip.dict       4096 keelson/props/container_file.cpp"
  "replay_tape   gzip.dict        16384 src/Aircraft/replay/replay_tape.cpp"
  "printf_format printf.dict      128  keelson/misc/printf_format.cpp"
  "xliff         xliff.dict       8192 src/Main/xliff_parser.cpp"
  "expressions   expressions.dict 8192 keelson/props/condition.cpp,keelson/structure/expression_readers.cpp,keelson/structure/expression_parser.cpp"
  "tessim_system tessim.dict      8192 src/FDM/Tessim/fcs/fcs.cpp,src/FDM/Tessim/fcs/fcs_component.cpp,src/FDM/Tessim/fcs/filter.cpp,src/FDM/Tessim/fcs/gain.cpp,src/FDM/Tessim/fcs/pid.cpp,src/FDM/Tessim/xml/element.cpp,src/FDM/Tessim/xml/xml_parse.cpp"
  "tessim_aircraft tessim_aircraft.dict 32768 src/FDM/Tessim/fdm_exec.cpp,src/FDM/Tessim/vehicle/aircraft.cpp,src/FDM/Tessim/vehicle/mass_balance.cpp,src/FDM/Tessim/vehicle/ground_reactions.cpp,src/FDM/Tessim/vehicle/lgear.cpp,src/FDM/Tessim/vehicle/external_reactions.cpp,src/FDM/Tessim/vehicle/external_force.cpp,src/FDM/Tessim/vehicle/gas_cell.cpp,src/FDM/Tessim/vehicle/aerodynamics.cpp,src/FDM/Tessim/math/function.cpp,src/FDM/Tessim/math/table.cpp"
  "tessim_propulsion tessim_aircraft.dict 16384 src/FDM/Tessim/propulsion/propulsion.cpp,src/FDM/Tessim/propulsion/engine.cpp,src/FDM/Tessim/propulsion/piston.cpp,src/FDM/Tessim/propulsion/turbine.cpp,src/FDM/Tessim/propulsion/turboprop.cpp,src/FDM/Tessim/propulsion/rocket.cpp,src/FDM/Tessim/propulsion/electric.cpp,src/FDM/Tessim/propulsion/tank.cpp,src/FDM/Tessim/propulsion/thruster.cpp,src/FDM/Tessim/propulsion/propeller.cpp,src/FDM/Tessim/propulsion/nozzle.cpp,src/FDM/Tessim/propulsion/rotor.cpp,src/FDM/Tessim/propulsion/transmission.cpp"
  "tessim_ic    tessim_aircraft.dict 4096 src/FDM/Tessim/initial_condition.cpp"
  "tessim_script tessim_aircraft.dict 8192 src/FDM/Tessim/script/script.cpp"
  "tessim_io    tessim_aircraft.dict 4096 src/FDM/Tessim/io/output_type.cpp,src/FDM/Tessim/io/output_file.cpp,src/FDM/Tessim/io/output_socket.cpp,src/FDM/Tessim/io/input.cpp,src/FDM/Tessim/io/io_settings.cpp"
  "tessim_socket tessim_socket.dict 2048 src/FDM/Tessim/io/input.cpp,src/FDM/Tessim/io/fdm_socket.cpp"
  "zelsim       zelsim.dict      8192  src/FDM/Zelsim/description.cpp,src/FDM/Zelsim/airplane.cpp,src/FDM/Zelsim/wing.cpp,src/FDM/Zelsim/rotor.cpp,src/FDM/Zelsim/gear.cpp,src/FDM/Zelsim/control_map.cpp,src/FDM/Zelsim/model.cpp"
  "avocet_aircraft avocet.dict   8192 src/FDM/avocet-model/aircraft_file.cpp,src/FDM/avocet-model/parse_file.cpp,src/FDM/avocet-model/tables.cpp,src/FDM/avocet-model/init_keywords.cpp,src/FDM/avocet-model/control_surface_keywords.cpp,src/FDM/avocet-model/engine_keywords.cpp,src/FDM/avocet-model/coefficient_keywords.cpp,src/FDM/avocet-model/ice_keywords.cpp"
  "metar        metar.dict       512  keelson/weather/metar.cpp,src/Environment/av_metar.cpp,src/Environment/metar_properties.cpp"
  "http_head    http.dict        2048 keelson/io/http_request.cpp,keelson/io/http_client.cpp"
  "native_packets -              1024 src/Network/native_packets.cpp,src/FDM/SP/ada.cpp"
  "parsexml     xml.dict         8192 src/Scripting/ember_xml.cpp"
  "state_machine state_machine.dict 8192 keelson/structure/state_machine.cpp"
  "ground_scene ground_scene.dict 4096 src/FDM/ground_scene_file.cpp"
  "markdown     markdown.dict    2048 keelson/misc/simple_markdown.cpp"
  "timezone_table timezone.dict  4096 keelson/timing/timezone.cpp"
  "logger       logger.dict      4096 src/Main/logger.cpp"
  "saved_flight props_read.dict  8192 src/Main/saved_flight.cpp"
  "flight_plan  flight_plan.dict 8192 src/Navaids/route/flightplan_io.cpp,src/Navaids/route/flightplan_text.cpp,src/Navaids/route/route_text.cpp,src/Navaids/route/route_path.cpp"
  "apt_read     apt.dict         16384 src/Airports/apt_loader.cpp"
  "interpolate  interpolate.dict 2048 src/Main/builtin_commands.cpp,src/Main/interpolator.cpp,keelson/structure/property_interpolation_mgr.cpp"
  "svg_path     svg_path.dict    4096 keelson/canvas/elements/svg_path.cpp"
  "path_data    -                1024 keelson/canvas/elements/path_data.cpp"
  "clip_rect    -                1024 keelson/canvas/elements/clip_rect.cpp"
  "border_insets border_insets.dict 1024 keelson/canvas/border_insets.cpp"
  "aspect_ratio aspect_ratio.dict 1024 keelson/misc/svg_preserve_aspect_ratio.cpp"
  "wav_read      wav.dict         4096 keelson/sound/wav_reader.cpp"
  "mp_messages  -                1200 src/MultiPlayer/mp_codec.cpp,src/MultiPlayer/multiplaymgr.cpp"
  "submodel_file submodel.dict  8192 src/AIModel/submodels/submodel_mgr.cpp,src/AIModel/ballistic/ai_ballistic.cpp"
  "iax2_frames  -                1600 keelson/io/iax2_frame.cpp"
  "telnet_lines telnet.dict       4096 src/Network/props.cpp"
  "nmea_lines   nmea.dict        20480 src/Network/nmea.cpp,src/Network/flarm.cpp,src/Network/mapola.cpp"
  "addon_metadata addon_metadata.dict 8192 src/Addons/addon_version.cpp,src/Addons/metadata_parser.cpp"
  "hid_descriptor hid_descriptor.dict 4096 src/Input/hid_parser.cpp,src/Input/hid_report_layout.cpp"
  "hid_layout_xml hid_layout_xml.dict 8192 src/Input/hid_report_layout.cpp"
  "hud_layout   hud_layout.dict  8192 src/Instrumentation/HUD/hud_subsystem.cpp,src/Instrumentation/HUD/hud_item.cpp,src/Instrumentation/HUD/hud_label.cpp,src/Instrumentation/HUD/hud_tape.cpp,src/Instrumentation/HUD/hud_ladder.cpp"
  "image_stream -                8192 keelson/scene/util/image_stream.cpp,keelson/scene/util/image_edit.cpp"
  "image_pixels -                4096 keelson/scene/util/image_utils.cpp,keelson/scene/util/image_edit.cpp,keelson/scene/util/dxt_codec.cpp"
  "texture_read -                8192 keelson/scene/model/texture_cache.cpp,keelson/scene/util/dxt_codec.cpp"
  "catalog_download catalog.dict 16384 keelson/package/catalog_download.cpp,keelson/package/catalog.cpp,keelson/package/package.cpp,keelson/package/checks.cpp"
  "archive_extract -             16384 keelson/io/untar.cpp"
  "dir_index    dir_index.dict   8192 keelson/io/http_directory.cpp"
  "shapefile_read shapefile.dict 8192 src/Navaids/polyline.cpp"
  "panel_read   panel_read.dict  8192 src/Cockpit/panel/panel_io.cpp,src/Cockpit/panel/text_layer.cpp,src/Cockpit/panel/mag_ribbon.cpp"
  "nd_label     printf.dict      1024 src/Cockpit/nd/symbol_rules.cpp"
  "positioned_calls -            256  src/Scripting/ember_positioned_module.cpp,src/Scripting/ember_positioned.cpp,keelson/ember/bind_ghost.cpp,keelson/ember/bind_context.cpp"
  "aircraft_cache -              4096 src/Launcher/aircraft/aircraft_scan.cpp,src/Launcher/aircraft/aircraft_record.cpp"
  "canvas_calls -                256  src/Scripting/ember_canvas.cpp,keelson/canvas/layout/ember_widget.cpp,src/Scripting/ember_canvas_elements.cpp,src/Scripting/ember_canvas_events.cpp,src/Scripting/ember_canvas_values.cpp,keelson/ember/bind_ghost.cpp,keelson/ember/bind_context.cpp"
  "approach_read -               8192 src/Instrumentation/dclgps/approach_reader.cpp"
  "avlaunch_read -               8192 src/Launcher/launch_config.cpp"
  "argument_tokenizer -          2048 src/Launcher/argument_tokenizer.cpp"
  "kln89_commands -              1024 src/Instrumentation/KLN89/kln89.cpp,src/Instrumentation/KLN89/kln89_page.cpp"
  "traffic_files -               8192 src/Traffic/traffic_files.cpp"
)

# A longer limit per input than the default second, where the reader's own limit needs it: the
# Zelsim solver runs up to 10000 iterations of the whole model, several seconds under the
# sanitizers for the shipped aircraft.
declare -A TIMEOUT=([zelsim]=30)
# Options a target's fuzzing runs add. Option processing runs a few hundred inputs a second,
# too few for libFuzzer's slow growth of the input length to reach long option files within a
# run: its inputs may take the whole length from the start.
declare -A FUZZ_EXTRA=([options]="-len_control=0")

build() {  # build [DIR [CMAKE OPTION...]]
  local dir=${1:-$BUILD}
  shift || true
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVANESIM_FUZZ=ON -DVANESIM_TESTS=OFF -DVANESIM_DATA_DIR="$ROOT/data" "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$JOBS" --target fuzzers
}

row() {  # row TARGET -> "name dict maxlen"
  local t
  for t in "${TARGETS[@]}"; do
    set -- $t
    if [ "$1" = "$WANT" ]; then echo "$t"; return; fi
  done
}

# Runs one target with the options every run shares; extra arguments follow.
run_target() {
  local name=$1 dict=$2 maxlen=$3
  shift 4
  local work="$BUILD/work/$name" crashes="$ROOT/fuzz/crashes/$name"
  mkdir -p "$work" "$BUILD/corpus/$name" "$crashes"
  # Leaks are looked for once, when the run ends: most readers log, and the log thread's
  # allocations would make libFuzzer stop the world for a leak search after every input.
  local args=(-max_len="$maxlen" -timeout="${TIMEOUT[$name]:-1}" -rss_limit_mb=2048 -malloc_limit_mb=2048
              -detect_leaks=0 -artifact_prefix="$crashes/" -print_final_stats=1)
  # An input slower than libFuzzer's 10 s but within the target's own longer limit is no
  # fault, and is not kept among the crash inputs.
  [ "${TIMEOUT[$name]:-1}" -gt 10 ] && args+=(-report_slow_units="${TIMEOUT[$name]}")
  [ "$dict" != - ] && args+=(-dict="$ROOT/fuzz/dict/$dict")
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$BUILD/fuzz/fuzz_$name" "${args[@]}" "$@")
}

fuzz() {
  local wanted=("$@") t jobs=${FUZZ_JOBS:-1} failed=0
  [ ${#wanted[@]} -eq 0 ] && for t in "${TARGETS[@]}"; do set -- $t; wanted+=("$1"); done
  for t in "${wanted[@]}"; do
    WANT=$t
    [ -n "$(row)" ] || { echo "unknown fuzz target: $t" >&2; return 1; }
  done
  mkdir -p "$BUILD/work"
  for t in "${wanted[@]}"; do
    WANT=$t
    set -- $(row)
    local limits=(-max_total_time="$FUZZ_SECONDS" ${FUZZ_EXTRA[$1]:-})
    # FUZZ_TIMEOUT raises the limit per input on a busy machine, where a reader waiting for
    # the processor or the disk passes the second without being slow itself.
    [ -n "${FUZZ_TIMEOUT:-}" ] && [ "$FUZZ_TIMEOUT" -gt "${TIMEOUT[$1]:-1}" ] && limits+=(-timeout="$FUZZ_TIMEOUT")
    [ -n "${FUZZ_RUNS:-}" ] && limits+=(-runs="$FUZZ_RUNS")
    if [ "$jobs" -le 1 ]; then
      echo "== fuzzing $1 for $FUZZ_SECONDS s"
      run_target "$@" "${limits[@]}" "$BUILD/corpus/$1" "$ROOT/fuzz/corpus/$1" || failed=$((failed + 1))
      continue
    fi
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    echo "== fuzzing $1 for $FUZZ_SECONDS s (log: $BUILD/work/$1.fuzz.log)"
    local log="$BUILD/work/$1.fuzz.log"
    (if run_target "$@" "${limits[@]}" "$BUILD/corpus/$1" "$ROOT/fuzz/corpus/$1" >"$log" 2>&1; then
       echo ok >"$log.status"; else echo FAILED >"$log.status"; fi) &
  done
  wait
  [ "$jobs" -le 1 ] && { [ "$failed" -eq 0 ]; return; }
  printf '%-18s %-7s %12s %8s %8s %8s %6s\n' target result runs 'runs/s' coverage features corpus
  for t in "${wanted[@]}"; do
    local log="$BUILD/work/$t.fuzz.log" status
    status=$(cat "$log.status" 2>/dev/null || echo FAILED)
    [ "$status" = ok ] || failed=$((failed + 1))
    local stat runs speed cov ft corp
    runs=$(grep 'stat::number_of_executed_units:' "$log" | tail -1 | awk '{print $2}')
    speed=$(grep 'stat::average_exec_per_sec:' "$log" | tail -1 | awk '{print $2}')
    stat=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$stat")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$stat")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$stat")
    printf '%-18s %-7s %12s %8s %8s %8s %6s\n' "$t" "$status" "${runs:--}" "${speed:--}" "${cov:--}" "${ft:--}" "${corp:--}"
  done
  [ "$failed" -eq 0 ]
}

# One target's regression run; its verdict goes to $BUILD/work/<target>.verdict.
regress_one() {
  local name=$1 dict=$2 maxlen=$3 sources=$4 crashes="$ROOT/fuzz/crashes/$1" inputs=("$ROOT/fuzz/corpus/$1")
  mkdir -p "$crashes"
  [ -n "$(ls -A "$crashes" 2>/dev/null | grep -v '^\.gitkeep$')" ] && inputs+=("$crashes")
  local log="$BUILD/work/$name.log" verdict="$BUILD/work/$name.verdict"
  # The seeds and kept inputs once each, then a short search from a fixed random seed (the
  # same mutations every time, so a pass stays a pass); what it finds goes to a throw-away
  # folder, so the regression run changes nothing kept.
  # The limit per input is REGRESS_TIMEOUT (10 s) at least: a kept input that once hung must
  # end, but a busy machine must not fail the run over an input that takes a second or two.
  local scratch="$BUILD/work/$name.regress" limit=${TIMEOUT[$name]:-1}
  [ "$limit" -lt "$REGRESS_TIMEOUT" ] && limit=$REGRESS_TIMEOUT
  rm -rf "$scratch" && mkdir -p "$scratch"
  if run_target "$name" "$dict" "$maxlen" "$sources" -timeout="$limit" -runs=0 "${inputs[@]}" >"$log" 2>&1 &&
     run_target "$name" "$dict" "$maxlen" "$sources" -timeout="$limit" -seed=1 -runs="$REGRESS_RUNS" \
       -max_total_time="$REGRESS_SECONDS" -artifact_prefix="$scratch/" "$scratch" "${inputs[@]}" >>"$log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}') runs)" >"$verdict"
  else
    { echo "fuzz $name: FAILED (log: $log)"; tail -40 "$log"; } >"$verdict"
  fi
}

# Every target's regression run, REGRESS_JOBS (a quarter of JOBS, at least 1) at a time; the
# verdicts are printed in the table's order.
regress() {
  local passed=0 failed=0 t jobs=${REGRESS_JOBS:-$(( JOBS / 4 > 0 ? JOBS / 4 : 1 ))}
  mkdir -p "$BUILD/work"
  for t in "${TARGETS[@]}"; do
    set -- $t
    rm -f "$BUILD/work/$1.verdict"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    regress_one "$@" &
  done
  wait
  for t in "${TARGETS[@]}"; do
    set -- $t
    local verdict="$BUILD/work/$1.verdict"
    if [ -f "$verdict" ] && head -1 "$verdict" | grep -q ': ok ('; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
    fi
    cat "$verdict" 2>/dev/null || echo "fuzz $1: FAILED (no verdict)"
  done
  echo "fuzz: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Line coverage of each reader's sources reached by the inputs kept so far (the seeds and
# build/fuzz/corpus/<target>/), measured in a build of its own without sanitizers.
coverage() {
  local cov="$BUILD-cov" t
  build "$cov" -DVANESIM_FUZZ_COVERAGE=ON
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && for t in "${TARGETS[@]}"; do set -- $t; wanted+=("$1"); done
  for t in "${wanted[@]}"; do
    WANT=$t
    set -- $(row)
    local name=$1 sources=(${4//,/ }) inputs=("$ROOT/fuzz/corpus/$1")
    [ -d "$BUILD/corpus/$name" ] && inputs+=("$BUILD/corpus/$name")
    mkdir -p "$cov/work/$name" "$cov/profiles"
    rm -f "$cov/profiles/$name".*
    (cd "$cov/work/$name" && LLVM_PROFILE_FILE="$cov/profiles/$name.profraw" \
       "$cov/fuzz/fuzz_$name" -runs=0 -timeout=10 -rss_limit_mb=4096 "${inputs[@]}" >/dev/null 2>&1) || true
    llvm-profdata merge -sparse -o "$cov/profiles/$name.profdata" "$cov/profiles/$name.profraw"
    echo "== $name"
    local pattern
    pattern=$(printf '%s|' "${sources[@]}")
    llvm-cov report "$cov/fuzz/fuzz_$name" -instr-profile="$cov/profiles/$name.profdata" |
      sed -e "s|$ROOT/||" | grep -E "^Filename|^(${pattern%|}) " || true
  done
}

case "${1:-}" in
  build) build ;;
  fuzz) shift; build; fuzz "$@" ;;
  regress) build; regress ;;
  coverage) shift; coverage "$@" ;;
  *) sed -n '2,17p' "$0"; exit 2 ;;
esac
