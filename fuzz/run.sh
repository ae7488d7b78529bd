#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of this folder.
#
#   fuzz/run.sh build                 configure and build build/fuzz (clang, -DVANESIM_FUZZ=ON)
#   fuzz/run.sh fuzz [TARGET...]      fuzz each target (all by default) for FUZZ_SECONDS
#                                     (default 60) or FUZZ_RUNS executions, whichever
#                                     ends first; new crash, timeout and out-of-memory
#                                     inputs are kept in fuzz/crashes/<target>/
#   fuzz/run.sh regress               every target over its seeds and kept crash inputs, then
#                                     REGRESS_RUNS (3000) runs from a fixed seed (what CI runs)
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
  "gzip_stream   gzip.dict        4096 keelson/misc/file_streams.cpp"
  "star_catalog  -                4096 keelson/math/star_catalog.cpp"
  "container_file gzip.dict       4096 keelson/props/container_file.cpp"
  "printf_format printf.dict      128  keelson/misc/printf_format.cpp"
  "xliff         xliff.dict       8192 src/Main/xliff_parser.cpp"
  "expressions   expressions.dict 8192 keelson/props/condition.cpp,keelson/structure/expression_readers.cpp,keelson/structure/expression_parser.cpp"
  "tessim_system tessim.dict      8192 src/FDM/Tessim/fcs/fcs.cpp,src/FDM/Tessim/fcs/fcs_component.cpp,src/FDM/Tessim/fcs/filter.cpp,src/FDM/Tessim/fcs/gain.cpp,src/FDM/Tessim/fcs/pid.cpp,src/FDM/Tessim/xml/element.cpp,src/FDM/Tessim/xml/xml_parse.cpp"
  "wav_read      wav.dict         4096 keelson/sound/wav_reader.cpp"
)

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
  local args=(-max_len="$maxlen" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=2048
              -detect_leaks=0 -artifact_prefix="$crashes/" -print_final_stats=1)
  [ "$dict" != - ] && args+=(-dict="$ROOT/fuzz/dict/$dict")
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$BUILD/fuzz/fuzz_$name" "${args[@]}" "$@")
}

fuzz() {
  local wanted=("$@") t
  [ ${#wanted[@]} -eq 0 ] && for t in "${TARGETS[@]}"; do set -- $t; wanted+=("$1"); done
  for t in "${wanted[@]}"; do
    WANT=$t
    local r
    r=$(row)
    [ -n "$r" ] || { echo "unknown fuzz target: $t" >&2; return 1; }
    set -- $r
    echo "== fuzzing $1 for $FUZZ_SECONDS s"
    local limits=(-max_total_time="$FUZZ_SECONDS")
    [ -n "${FUZZ_RUNS:-}" ] && limits+=(-runs="$FUZZ_RUNS")
    run_target "$@" "${limits[@]}" "$BUILD/corpus/$1" "$ROOT/fuzz/corpus/$1"
  done
}

regress() {
  local passed=0 failed=0 t
  for t in "${TARGETS[@]}"; do
    set -- $t
    local name=$1 dict=$2 maxlen=$3 sources=$4 crashes="$ROOT/fuzz/crashes/$1" inputs=("$ROOT/fuzz/corpus/$1")
    mkdir -p "$crashes"
    [ -n "$(ls -A "$crashes" 2>/dev/null | grep -v '^\.gitkeep$')" ] && inputs+=("$crashes")
    local log="$BUILD/work/$name.log"
    mkdir -p "$BUILD/work"
    # The seeds and kept inputs once each, then a short search from a fixed random seed (the
    # same mutations every time, so a pass stays a pass); what it finds goes to a throw-away
    # folder, so the regression run changes nothing kept.
    local scratch="$BUILD/work/$name.regress"
    rm -rf "$scratch" && mkdir -p "$scratch"
    if run_target "$name" "$dict" "$maxlen" "$sources" -runs=0 "${inputs[@]}" >"$log" 2>&1 &&
       run_target "$name" "$dict" "$maxlen" "$sources" -seed=1 -runs="$REGRESS_RUNS" -max_total_time="$REGRESS_SECONDS" \
         -artifact_prefix="$scratch/" "$scratch" "${inputs[@]}" >>"$log" 2>&1; then
      echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}') runs)"
      passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED (log: $log)"
      tail -40 "$log"
      failed=$((failed + 1))
    fi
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
  *) sed -n '2,16p' "$0"; exit 2 ;;
esac
