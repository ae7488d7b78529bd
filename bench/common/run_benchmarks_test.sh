#!/bin/bash
# The order run_benchmarks.sh starts its shared programs in: the longest of the last run
# first, programs it has no time for before them, and the table's rows in the order the
# programs were given whatever order they ran in; a program run in three processes.
#
#   run_benchmarks_test.sh RUN_BENCHMARKS_SH
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# A program that notes its start and writes one table row of its own name.
for name in a b c d e; do
    cat >"$work/$name" <<PROGRAM
#!/bin/bash
echo "Running \$0"
echo $name >>"$work/starts"
printf '%s\tref\t1\t-\t1\tdata\n' $name >"\$KS_BENCH_TABLE"
PROGRAM
    chmod +x "$work/$name"
done
printf '#!/bin/bash\ncut -f1 "$1" | tr "\\n" " " >"%s/rows"\n' "$work" >"$work/table"
chmod +x "$work/table"

run() { # expected-starts expected-rows what
    rm -f "$work/starts" "$work/rows"
    bash "$script" "$work/out" 1 0.1 "$work/table" "$work/a" shared:"$work/b" shared:"$work/c" \
        shared:"$work/d" shared:"$work/e" >/dev/null 2>&1
    local starts rows
    starts=$(tr '\n' ' ' <"$work/starts")
    rows=$(cat "$work/rows")
    if [[ $starts != "$1" ]]; then
        echo "FAIL ($3): started '$starts', expected '$1'"
        failed=1
    fi
    if [[ $rows != "$2" ]]; then
        echo "FAIL ($3): rows '$rows', expected '$2'"
        failed=1
    fi
}

# No earlier run: the lone program, then the pool in the order given.
run "a b c d e " "a b c d e " "first run"
[[ -f $work/out/durations ]] || { echo "FAIL: no durations kept"; failed=1; }
# Times kept from a run: the longest first, one without a time before them all.
printf '9.0 a\n1.5 b\n30.2 c\n0.4 d\n' >"$work/out/durations"
run "a e c b d " "a b c d e " "kept times"
# A folder of a run before the times were kept: read from its own status and output files.
rm "$work/out/durations"
for i in 1 2 3 4; do
    echo "0 $((2 * i)).250" >"$work/out/$i.status"
done
run "a e d c b " "a b c d e " "times from the last run's files"

# A program run in three processes: each row the median of its three ratios, its data saying
# so; a row whose ratio is not a number keeps the first process's.
cat >"$work/thrice" <<PROGRAM
#!/bin/bash
n=\$(cat "$work/count" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$work/count"
ratios=(5 1 2)
printf 'row\tref\t%s\t1\t3\tdata\n' \${ratios[\$n]} >"\$KS_BENCH_TABLE"
printf 'odd\tref\tnan\t1\t3\tdata\n' >>"\$KS_BENCH_TABLE"
PROGRAM
chmod +x "$work/thrice"
rm -rf "$work/out"
bash "$script" "$work/out" 1 0.1 "$work/table" processes:"$work/thrice" >/dev/null 2>&1
got=$(cat "$work/out/table.tsv")
want=$(printf 'row\tref\t2\t1\t3\tdata; the median of 3 processes\nodd\tref\tnan\t1\t3\tdata')
if [[ $got != "$want" ]]; then
    echo "FAIL (three processes): table '$got', expected '$want'"
    failed=1
fi
[[ $(cat "$work/count") == 3 ]] || { echo "FAIL (three processes): ran $(cat "$work/count") times"; failed=1; }

# The processes of a program a third of their pool apart (the pool of six programs here, the
# one in three processes last of it), and never two of them at once however many places the
# pool has free.
cat >"$work/spread" <<PROGRAM
#!/bin/bash
echo spread >>"$work/starts"
echo begin >>"$work/spans"
for ((n = 0; n < 3000; ++n)); do [[ -e $work/none ]]; done
echo end >>"$work/spans"
printf 'spread\tref\t1\t-\t1\tdata\n' >"\$KS_BENCH_TABLE"
PROGRAM
chmod +x "$work/spread"
rm -rf "$work/out" "$work/starts"
bash "$script" "$work/out" 1 0.1 "$work/table" shared:"$work/a" shared:"$work/b" shared:"$work/c" \
    shared:"$work/d" shared:"$work/e" shared:processes:"$work/spread" >/dev/null 2>&1
starts=$(tr '\n' ' ' <"$work/starts")
if [[ $starts != "a b spread c d spread e spread " ]]; then
    echo "FAIL (processes spread): started '$starts'"
    failed=1
fi
[[ $(cat "$work/rows") == "a b c d e spread " ]] || { echo "FAIL (processes spread): rows '$(cat "$work/rows")'"; failed=1; }
[[ $(grep -c '^-- process' "$work/out/5.log") == 3 ]] || { echo "FAIL (processes spread): log of its processes"; failed=1; }
rm -rf "$work/out" "$work/spans"
bash "$script" "$work/out" 3 0.1 "$work/table" shared:processes:"$work/spread" >/dev/null 2>&1
spans=$(tr '\n' ' ' <"$work/spans")
[[ $spans == "begin end begin end begin end " ]] ||
    { echo "FAIL (processes spread): two processes of one program at once ($spans)"; failed=1; }
[[ $(cut -d' ' -f1 "$work/out/0.status") == 0 ]] || { echo "FAIL (processes spread): status"; failed=1; }
exit $failed
