#!/bin/bash
# Runs the benchmark programs for `make bench` and prints the table of their ratios.
#
#   run_benchmarks.sh OUT_DIR JOBS MIN_TIME BENCH_TABLE [shared:][shuffled:][processes:]PROGRAM...
#
# A plain PROGRAM runs alone, with nothing else of ours beside it: its work runs on several
# threads, in other processes, on the disk, the network or the display, or against the wall
# clock, where a neighbour would change what it measures. A shared:PROGRAM times single-
# threaded work on the processor in the calling thread, both sides of each ratio alike; up to
# JOBS of those run at once, each on a core of its own, after the lone ones are done.
#
# A shuffled:PROGRAM runs the repetitions of all its benchmarks in a shuffled order (the
# library's random interleaving). On this kind of machine a core slows two- to threefold for
# tens of milliseconds to seconds at a time, whatever the load; in registration order all of
# one side's repetitions ran inside one such spell and the other side's outside it, and a
# ratio read 0.85 in one run and 1.90 in the next. Shuffled, each side's repetitions are
# spread over the program's whole run, and the median drops those a spell caught. The order
# is drawn anew each run. Only for programs shown to run alike in any order: one that keeps
# state from one benchmark for the next (a window drawn into in turn) may fail or read otherwise.
# A processes:PROGRAM runs three times, one process after the other, and each of its rows is
# the median of the three processes' ratios. On this kind of machine a process can find one of
# its loops a fifth to four-fifths slower than usual for its whole life, every repetition of
# that side alike, while the other side, interleaved with it, reads as usual: get_agl read
# 102 ns a query in one run of its program and 83-86 ns in the runs before and after, a
# digital filter 0.81 ms against 0.45, a script widget's height for width 27.5 ns against
# 21.6-22.8, with the same binary and the same data. What is placed
# where in memory differs from one process to the next; a median of repetitions inside one
# process cannot drop what all its repetitions share, a median of processes does. The three
# processes of a program lie a third of their pool apart in its order (and two of them never
# run at once): a stretch of the machine in which one of our loops ran 5-7 % slower lasted
# 30-60 s, longer than a program's three processes back to back, and once caught all three.
# The benchmarks a program splits into short repetitions (shortRepetitions) read MIN_TIME
# from KS_BENCH_MIN_TIME, as the rest read it from the command line.
#
# Each program writes its output and its table rows to files of its own in OUT_DIR; its
# output is printed whole when it ends, with its elapsed time, and the rows are gathered in
# the order the programs were given, so the table reads the same however they were run.

set -u
out=$1 jobs=$2 min_time=$3 table_tool=$4
shift 4
[[ $jobs =~ ^[0-9]+$ ]] && ((jobs >= 1)) || jobs=1

all=() alone=() shared=() shuffled=() processes=()
for p in "$@"; do
    pool=alone
    if [[ $p == shared:* ]]; then
        pool=shared p=${p#shared:}
    fi
    if [[ $p == shuffled:* ]]; then
        shuffled[${#all[@]}]=1 p=${p#shuffled:}
    fi
    if [[ $p == processes:* ]]; then
        processes[${#all[@]}]=3 p=${p#processes:}
    fi
    if [[ $pool == shared ]]; then
        shared+=(${#all[@]})
    else
        alone+=(${#all[@]})
    fi
    all+=("$p")
done

mkdir -p "$out"

# The pool starts with its longest programs, so that its last ones end together rather than
# one long program running on alone at the end: each program's elapsed time is kept in
# OUT_DIR/durations from one run to the next (or read from the last run's own files), and a
# program without a time yet starts first, as it may be long.
declare -A took=()
if [[ -f $out/durations ]]; then
    while read -r seconds name; do
        [[ -n $name ]] && took[$name]=$seconds
    done <"$out/durations"
else
    for f in "$out"/*.status; do
        [[ $f == *.process*.status ]] && continue
        [[ -f $f && -f ${f%.status}.log ]] || continue
        read -r _ seconds <"$f"
        name=$(sed -n 's|^Running \(.*\)$|\1|p;/^Running /q' "${f%.status}.log")
        [[ -n $name && -n $seconds ]] && took[${name##*/}]=$seconds
    done
fi
ordered=()
while read -r _ i; do
    ordered+=("$i")
done < <(for i in "${shared[@]+"${shared[@]}"}"; do
    name=${all[$i]##*/}
    printf '%s %s\n' "${took[$name]:-999999}" "$i"
done | sort -s -k1,1 -g -r)
shared=("${ordered[@]+"${ordered[@]}"}")

rm -f "$out"/*.log "$out"/*.tsv "$out"/*.status
failed=0

# Each program is read from the disk as it starts, as an installed program is: its file's
# pages are written back and dropped from the page cache first. Kept in the cache from the
# build on, the pages lie as the kernel has since moved or split them (compaction under memory
# pressure, as the sanitizer build and its tests make), and that decided how fast a program's
# code ran: for an hour the free-flight frame read 7.6-7.9 ms in every run from its cached
# pages and 6.6 ms from the same file read back, or from any copy of it, with its code and
# data at the same addresses, so its row read 2.1-2.2 where it read 1.8 before and after.
from_disk() { # program
    dd if=/dev/null of="$1" oflag=nocache conv=notrunc,fdatasync count=0 status=none 2>/dev/null
    dd if="$1" iflag=nocache count=0 status=none 2>/dev/null
    return 0
}

# The rows of a program's processes (files given), each row's ratio the median of the ratios
# it has in them, in the order of the first; its data gains how many processes it is read
# from. A ratio that is not a number keeps the first process's.
median_of_processes() { # file...
    awk -F'\t' -v OFS='\t' '
        NF == 4 || NF == 6 {
            key = $1 "\t" $2
            if (!(key in line)) { order[++rows] = key; line[key] = $0 }
            if ($3 ~ /^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$/) ratio[key, ++count[key]] = $3 + 0
            else bad[key] = 1
        }
        END {
            for (r = 1; r <= rows; ++r) {
                key = order[r]
                n = split(line[key], f, "\t")
                m = count[key]
                if (!(key in bad) && m > 0) {
                    for (a = 1; a <= m; ++a) v[a] = ratio[key, a]
                    for (a = 2; a <= m; ++a)
                        for (b = a; b > 1 && v[b - 1] > v[b]; --b) { t = v[b]; v[b] = v[b - 1]; v[b - 1] = t }
                    f[3] = sprintf("%.6g", m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2)
                    if (n == 6) f[6] = f[6] "; the median of " m " processes"
                }
                out = f[1]
                for (a = 2; a <= n; ++a) out = out OFS f[a]
                print out
            }
        }' "$@"
}

# The processes of a pool's programs in the order they start, one "index process" a line: the
# k-th of a program's R processes (k - 1) / R of the pool's length later than its first,
# wrapping round to the pool's start, so that any two of them lie 1 / R of the pool apart.
spread() { # index...
    local n=$# j=0 i k runs
    for i in "$@"; do
        runs=${processes[$i]:-1}
        for ((k = 1; k <= runs; ++k)); do
            printf '%d %d %d %d\n' $(((runs * j + (k - 1) * n) % (runs * n) * 6 / runs)) "$k" "$j" "$i"
        done
        j=$((j + 1))
    done | sort -s -n -k1,1 -k2,2 -k3,3 | awk '{ print $4, $2 }'
}

# One process of a program: its output, table and exit status and elapsed time in files of
# its own (OUT_DIR/INDEX.* for a program run once, OUT_DIR/INDEX.processK.* otherwise).
run_process() { # index process
    local i=$1 k=$2 p=${all[$1]} base=$out/$1 start end order=()
    ((${processes[$i]:-1} > 1)) && base=$out/$i.process$k
    [[ -n ${shuffled[$i]+set} ]] && order=(--benchmark_enable_random_interleaving=true)
    # Each process from pages of its own (see from_disk()): processes started from the
    # same cached pages share where their code lies, and the 9-tile refill at 10 m with
    # the deck read 0.99-1.00 in all three processes of one run, 0.89-0.94 in every other.
    from_disk "$p"
    start=$(date +%s%N)
    KS_BENCH_TABLE=$base.tsv KS_BENCH_MIN_TIME=$min_time "$p" --benchmark_min_time="$min_time" \
        "${order[@]+"${order[@]}"}" >"$base.log" 2>&1
    local status=$?
    end=$(date +%s%N)
    printf '%s %d.%03d\n' "$status" $(((end - start) / 1000000000)) $((((end - start) / 1000000) % 1000)) >"$base.status"
}

show() { # index process
    local i=$1 k=$2 runs=${processes[$1]:-1} base=$out/$1 status=1 seconds=? what
    what=${all[$i]##*/}
    ((runs > 1)) && base=$out/$i.process$k what="$what (process $k of $runs)"
    [[ -f $base.status ]] && read -r status seconds <"$base.status"
    cat "$base.log" 2>/dev/null
    echo "-- $what: ${seconds} s, exit status ${status}"
    ((status == 0)) || failed=1
}

# A program run in several processes: its output, table and status gathered from theirs, its
# elapsed time the sum of theirs and its exit status the first that is not 0.
gather() { # index
    local i=$1 runs=${processes[$1]:-1} k status=0 s seconds ms=0
    ((runs > 1)) || return 0
    : >"$out/$i.log"
    for ((k = 1; k <= runs; ++k)); do
        echo "-- process $k of $runs" >>"$out/$i.log"
        cat "$out/$i.process$k.log" >>"$out/$i.log" 2>/dev/null
        s=1 seconds=0.000
        [[ -f $out/$i.process$k.status ]] && read -r s seconds <"$out/$i.process$k.status"
        ((status == 0)) && status=$s
        ms=$((ms + 10#${seconds%.*} * 1000 + 10#${seconds#*.}))
    done
    median_of_processes "$out/$i".process*.tsv >"$out/$i.tsv"
    printf '%s %d.%03d\n' "$status" $((ms / 1000)) $((ms % 1000)) >"$out/$i.status"
}

start=$(date +%s)
while read -r i k; do
    run_process "$i" "$k"
    show "$i" "$k"
done < <(spread "${alone[@]+"${alone[@]}"}")

# The shared programs: a pool of JOBS, each process shown as it ends. A process starts as
# soon as a place is free unless another process of its program is running; the first
# waiting one that can start does.
pending=()
while read -r i k; do
    pending+=("$i:$k")
done < <(spread "${shared[@]+"${shared[@]}"}")
running=()
declare -A busy=()
while ((${#pending[@]} > 0)) || ((${#running[@]} > 0)); do
    waiting=()
    for t in "${pending[@]+"${pending[@]}"}"; do
        i=${t%%:*}
        if ((${#running[@]} < jobs)) && [[ -z ${busy[$i]+set} ]]; then
            run_process "$i" "${t##*:}" &
            running+=("$!:$t")
            busy[$i]=1
        else
            waiting+=("$t")
        fi
    done
    pending=("${waiting[@]+"${waiting[@]}"}")
    wait -n 2>/dev/null || true
    still=()
    for r in "${running[@]}"; do
        pid=${r%%:*} t=${r#*:}
        if kill -0 "$pid" 2>/dev/null; then
            still+=("$r")
        else
            wait "$pid" 2>/dev/null
            i=${t%%:*}
            unset "busy[$i]"
            show "$i" "${t##*:}"
        fi
    done
    running=("${still[@]+"${still[@]}"}")
done

for ((i = 0; i < ${#all[@]}; ++i)); do
    gather "$i"
done

rm -f "$out/table.tsv" "$out/durations"
for ((i = 0; i < ${#all[@]}; ++i)); do
    [[ -f $out/$i.tsv ]] && cat "$out/$i.tsv" >>"$out/table.tsv"
    if [[ -f $out/$i.status ]]; then
        read -r _ seconds <"$out/$i.status"
        echo "$seconds ${all[$i]##*/}" >>"$out/durations"
    fi
done
touch "$out/table.tsv"
echo "-- all benchmark programs: $(($(date +%s) - start)) s, up to $jobs of the shared ones at once"
"$table_tool" "$out/table.tsv" || failed=1
exit $failed
