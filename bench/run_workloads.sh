#!/usr/bin/env bash
# Runs the Sortwell benchmark workloads with sortwell-cli and with a GNU
# coreutils pipeline that produces the same bytes, measures both with
# /usr/bin/time -v, checks that the outputs agree and prints a Markdown table.
#
#   bench/run_workloads.sh [--coreutils-only] [BUILD_DIR]
#
# BUILD_DIR (default: $BUILD_DIR, else "build") must already hold the built
# sortwell-genlists and sortwell-cli; this script builds nothing. With
# --coreutils-only the CLI is not needed and only the coreutils side runs.
#
# Settings (environment):
#   LINES            total input lines over all list files  (10000000)
#   FILES            number of list files                   (4)
#   EXCLUSION_LINES  lines in exclude.txt                   (LINES/10)
#   ENCODING         gbk or utf-8 for the Chinese names     (gbk)
#   SEED             generator seed                         (42)
#   SPLIT            --split for W1/W2                      (LINES/10, at least 1)
#   INTERVAL         --interval for W1/W2                   (1000)
#   TEST_ADDRESS     --test-address for W1/W2               (test@example.com)
#   WORKLOADS        which workloads to run                 ("W1 W2 W3"; W1X: W1 with
#                    --memory-limit against W1 in memory and against sort -S)
#   MEMORY_LIMIT     --memory-limit of W1X, and sort -S of its pipeline (256M)
#   RUNS             timed runs per command; the table shows the fastest
#                    wall time and the highest peak          (1)
#   SCRATCH          scratch folder                         (/tmp/sortwell-bench)
#   KEEP_OUTPUTS     1 keeps outputs that matched           (0; mismatches are always kept)
#   SORT_OPTS        extra options for every GNU sort call  (none; e.g. "-S 1G")
#   CLI_EXTRA_ARGS   extra options for every sortwell-cli call (none)
#   SORTWELL_CLI     path of sortwell-cli   (default: searched for in BUILD_DIR)
#   GENLISTS         path of sortwell-genlists (default: searched for in BUILD_DIR)
#
# Data is generated once per combination of LINES, FILES, EXCLUSION_LINES,
# ENCODING and SEED and reused afterwards; delete SCRATCH to regenerate.
#
# Exit status: 0 when every command succeeded and every comparison matched,
# 1 when something differed or failed, 2 on a usage or setup error.

set -euo pipefail

die() {
    echo "run_workloads.sh: $*" >&2
    exit 2
}

coreutils_only=0
build_dir_arg=
while [ $# -gt 0 ]; do
    case "$1" in
    --coreutils-only) coreutils_only=1 ;;
    -h | --help)
        sed -n '2,/^$/s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    -*) die "unknown option $1 (see --help)" ;;
    *)
        [ -z "$build_dir_arg" ] || die "only one build directory may be given"
        build_dir_arg=$1
        ;;
    esac
    shift
done

BUILD_DIR=${build_dir_arg:-${BUILD_DIR:-build}}
LINES=${LINES:-10000000}
FILES=${FILES:-4}
EXCLUSION_LINES=${EXCLUSION_LINES:-$((LINES / 10))}
ENCODING=${ENCODING:-gbk}
SEED=${SEED:-42}
SPLIT=${SPLIT:-$((LINES / 10 > 0 ? LINES / 10 : 1))}
INTERVAL=${INTERVAL:-1000}
TEST_ADDRESS=${TEST_ADDRESS:-test@example.com}
WORKLOADS=${WORKLOADS:-W1 W2 W3}
RUNS=${RUNS:-1}
SCRATCH=${SCRATCH:-/tmp/sortwell-bench}
KEEP_OUTPUTS=${KEEP_OUTPUTS:-0}
SORT_OPTS=${SORT_OPTS:-}
CLI_EXTRA_ARGS=${CLI_EXTRA_ARGS:-}
MEMORY_LIMIT=${MEMORY_LIMIT:-256M}

for v in LINES FILES EXCLUSION_LINES SEED SPLIT INTERVAL RUNS; do
    [[ ${!v} =~ ^[0-9]+$ ]] || die "$v must be a whole number, got '${!v}'"
done
[ "$FILES" -ge 1 ] || die "FILES must be at least 1"
[ "$RUNS" -ge 1 ] || die "RUNS must be at least 1"
[ "$SPLIT" -ge 1 ] || die "SPLIT must be at least 1"
[ "$INTERVAL" -ge 1 ] || die "INTERVAL must be at least 1"
case "$ENCODING" in gbk | utf-8) ;; *) die "ENCODING must be gbk or utf-8" ;; esac
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package 'time')"
for tool in awk sort shuf cmp md5sum; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done

# Finds an executable by name under the build directory.
find_tool() {
    find "$BUILD_DIR" -type f -name "$1" -perm -u+x 2>/dev/null | LC_ALL=C sort | head -n 1
}

CLI=
if [ "$coreutils_only" = 0 ]; then
    CLI=${SORTWELL_CLI:-}
    if [ -z "$CLI" ] && [ -d "$BUILD_DIR" ]; then
        CLI=$(find_tool sortwell-cli)
    fi
    if [ -z "$CLI" ] || [ ! -x "$CLI" ]; then
        die "sortwell-cli not found in build directory '$BUILD_DIR' (build it first, point SORTWELL_CLI at it, or pass --coreutils-only to run only the coreutils side)"
    fi
    CLI=$(cd "$(dirname "$CLI")" && pwd)/$(basename "$CLI")
fi

# ---------------------------------------------------------------------------
# Data

data_dir=$SCRATCH/data/lines$LINES-files$FILES-excl$EXCLUSION_LINES-$ENCODING-seed$SEED
gen_args=(--out-dir "$data_dir" --files "$FILES" --lines "$LINES"
    --exclusion-lines "$EXCLUSION_LINES" --encoding "$ENCODING" --seed "$SEED")
if [ -f "$data_dir/.complete" ] && [ "$(cat "$data_dir/.complete")" = "${gen_args[*]}" ]; then
    echo "Reusing data in $data_dir" >&2
else
    GENLISTS=${GENLISTS:-}
    if [ -z "$GENLISTS" ] && [ -d "$BUILD_DIR" ]; then
        GENLISTS=$(find_tool sortwell-genlists)
    fi
    if [ -z "$GENLISTS" ] || [ ! -x "$GENLISTS" ]; then
        die "sortwell-genlists not found in build directory '$BUILD_DIR' (configure with -DSORTWELL_BUILD_BENCH=ON and build it, or set GENLISTS)"
    fi
    echo "Generating data in $data_dir" >&2
    rm -rf "$data_dir"
    mkdir -p "$data_dir"
    "$GENLISTS" "${gen_args[@]}"
    printf '%s' "${gen_args[*]}" >"$data_dir/.complete"
fi
inputs=()
for ((i = 1; i <= FILES; i++)); do
    inputs+=("$data_dir/list$i.txt")
done
exclude_file=$data_dir/exclude.txt

# ---------------------------------------------------------------------------
# The coreutils side. Each workload is a small script so /usr/bin/time
# measures the whole pipeline. Paths and texts travel in the environment
# (awk -v would interpret backslashes).

pipe_dir=$SCRATCH/pipelines
mkdir -p "$pipe_dir"

# Reads the lists in text mode (CR before LF dropped), drops excluded
# addresses and formats the layout address-name-contact: address, then
# ",name" if the name is not empty, then ",contact" if the contact is not
# empty. Environment: SW_EXCLUDE.
cat >"$pipe_dir/format_anc.awk" <<'EOF'
BEGIN {
    FS = ","
    while ((status = (getline line < ENVIRON["SW_EXCLUDE"])) > 0) {
        sub(/\r$/, "", line)
        excluded[line] = 1
    }
    if (status < 0) {
        print "cannot read " ENVIRON["SW_EXCLUDE"] > "/dev/stderr"
        exit 2
    }
    close(ENVIRON["SW_EXCLUDE"])
}
{
    sub(/\r$/, "")
    if ($1 in excluded)
        next
    record = $1
    if ($2 != "") record = record "," $2
    if ($3 != "") record = record "," $3
    print record
}
EOF

# Writes records with CR LF, inserts the test address after every N-th line
# of a file and starts a new file after M lines. The first file is SW_OUT;
# file k is folder + name-up-to-first-dot + k + ".txt".
# Environment: SW_OUT, SW_TEST, SW_INTERVAL, SW_SPLIT (empty/0 = off).
cat >"$pipe_dir/write_split.awk" <<'EOF'
BEGIN {
    out = ENVIRON["SW_OUT"]
    test = ENVIRON["SW_TEST"]
    interval = ENVIRON["SW_INTERVAL"] + 0
    limit = ENVIRON["SW_SPLIT"] + 0
    if (match(out, /\/[^\/]*$/)) {
        folder = substr(out, 1, RSTART)
        name = substr(out, RSTART + 1)
    } else {
        folder = ""
        name = out
    }
    dot = index(name, ".")
    base = dot ? substr(name, 1, dot - 1) : name
    part = 0
    file = ""
    count = 0
    written = 0
}
{
    if (file == "")
        file = part == 0 ? out : folder base part ".txt"
    printf "%s\r\n", $0 > file
    written = 1
    count++
    if (test != "" && interval > 0 && count % interval == 0) {
        printf "%s\r\n", test > file
        count++
    }
    if (limit > 0 && count >= limit) {
        close(file)
        file = ""
        part++
        count = 0
    }
}
END {
    if (!written)
        printf "" > out
}
EOF

# W1: dedupe, ascending, exclusion, layout address-name-contact, test
# address, split. After the exclusion/format step the address is the first
# comma field; a stable unique sort on it keeps the first record of every
# address in reading order. W2 is the same with a shuffle after the
# duplicate removal (SW_SHUFFLE=1).
cat >"$pipe_dir/w1.sh" <<'EOF'
#!/usr/bin/env bash
# usage: w1.sh OUTPUT EXCLUDE TEST INTERVAL SPLIT INPUT...
set -euo pipefail
export LC_ALL=C
here=$(dirname "$0")
export SW_OUT=$1 SW_EXCLUDE=$2 SW_TEST=$3 SW_INTERVAL=$4 SW_SPLIT=$5
shift 5
order=cat
if [ "${SW_SHUFFLE:-0}" = 1 ]; then order=shuf; fi
awk -f "$here/format_anc.awk" -- "$@" |
    sort ${SORT_OPTS:-} -s -u -t, -k1,1 |
    "$order" |
    awk -f "$here/write_split.awk"
EOF
cat >"$pipe_dir/w2.sh" <<'EOF'
#!/usr/bin/env bash
# usage: w2.sh OUTPUT EXCLUDE TEST INTERVAL SPLIT INPUT...
SW_SHUFFLE=1 exec bash "$(dirname "$0")/w1.sh" "$@"
EOF

# W3: merge only, layout address: the first comma field of every line, in
# reading order, with CR LF.
cat >"$pipe_dir/w3.sh" <<'EOF'
#!/usr/bin/env bash
# usage: w3.sh OUTPUT INPUT...
set -euo pipefail
export LC_ALL=C
out=$1
shift
awk -F, '{ sub(/\r$/, ""); printf "%s\r\n", $1 }' "$@" >"$out"
EOF

# Baseline for W3: plain concatenation of the inputs into one file.
cat >"$pipe_dir/cat.sh" <<'EOF'
#!/usr/bin/env bash
# usage: cat.sh OUTPUT INPUT...
set -euo pipefail
out=$1
shift
cat -- "$@" >"$out"
EOF
export SORT_OPTS

# ---------------------------------------------------------------------------
# Measuring

out_root=$SCRATCH/out
log_dir=$SCRATCH/logs
mkdir -p "$out_root" "$log_dir"

# measure LABEL OUTDIR COMMAND... : runs COMMAND RUNS times under
# /usr/bin/time -v with an empty OUTDIR each time; sets m_wall (fastest,
# seconds), m_peak (highest, MiB) and m_status (0 or the first failing exit
# status).
measure() {
    local label=$1 outdir=$2
    shift 2
    m_wall='' m_peak='' m_status=0
    local run log status wall peak
    for ((run = 1; run <= RUNS; run++)); do
        rm -rf "$outdir"
        mkdir -p "$outdir"
        cat -- "${inputs[@]}" "$exclude_file" >/dev/null # warm the page cache
        sync
        log=$log_dir/$label.run$run.time
        set +e
        /usr/bin/time -v -o "$log" "$@"
        status=$?
        set -e
        if [ "$status" -ne 0 ]; then
            echo "  $label: exit status $status (see $log)" >&2
            [ "$m_status" -ne 0 ] || m_status=$status
        fi
        wall=$(awk -F': ' '/Elapsed \(wall clock\) time/ {
                   n = split($2, p, ":"); s = 0
                   for (i = 1; i <= n; i++) s = s * 60 + p[i]
                   printf "%.2f", s }' "$log")
        peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$log")
        echo "  $label run $run: ${wall} s, ${peak} MiB" >&2
        if [ -z "$m_wall" ] || awk -v a="$wall" -v b="$m_wall" 'BEGIN { exit !(a < b) }'; then
            m_wall=$wall
        fi
        if [ -z "$m_peak" ] || awk -v a="$peak" -v b="$m_peak" 'BEGIN { exit !(a > b) }'; then
            m_peak=$peak
        fi
    done
}

# Output files of a run, by name.
output_names() {
    (cd "$1" && LC_ALL=C ls -1)
}

# same_bytes DIR_A DIR_B: the same file names with the same bytes.
same_bytes() {
    local a=$1 b=$2 f
    [ "$(output_names "$a")" = "$(output_names "$b")" ] || return 1
    while IFS= read -r f; do
        cmp -s "$a/$f" "$b/$f" || return 1
    done < <(output_names "$a")
}

# Per file: line count and the line numbers holding the test address.
shape_of() {
    local dir=$1 f
    while IFS= read -r f; do
        printf '%s %s:' "$f" "$(wc -l <"$dir/$f")"
        LC_ALL=C grep -n -x -F -e "$TEST_ADDRESS"$'\r' "$dir/$f" | cut -d: -f1 | tr '\n' ' ' || true
        echo
    done < <(output_names "$dir")
}

# All lines of all files as a sorted multiset, as a checksum.
# shellcheck disable=SC2086 # SORT_OPTS holds several options
multiset_of() {
    local dir=$1
    (cd "$dir" && output_names . | tr '\n' '\0' | xargs -0 cat --) |
        LC_ALL=C sort $SORT_OPTS | md5sum | cut -d' ' -f1
}

# same_shuffled DIR_A DIR_B: same file names, same line counts and test
# address positions per file, same lines over all files.
same_shuffled() {
    local a=$1 b=$2
    [ "$(output_names "$a")" = "$(output_names "$b")" ] || return 1
    [ "$(shape_of "$a")" = "$(shape_of "$b")" ] || return 1
    [ "$(multiset_of "$a")" = "$(multiset_of "$b")" ] || return 1
}

rows=()
overall=0

log_command() { # tool command...
    local tool=$1
    shift
    printf '%s:' "$tool"
    printf ' %q' "$@"
    echo
}

add_row() { # workload tool wall peak identical
    rows+=("| $1 | $2 | $3 | $4 | $5 |")
}

run_workload() {
    local w=$1 cli_dir=$out_root/$1/sortwell-cli core_dir=$out_root/$1/coreutils
    local cli_cmd core_cmd verdict cli_wall cli_peak cli_status
    case "$w" in
    W1 | W2)
        local order=ascending
        [ "$w" = W2 ] && order=random
        # shellcheck disable=SC2206
        cli_cmd=("$CLI" -q --dedupe --order "$order" --exclude "$exclude_file"
            --layout address-name-contact --test-address "$TEST_ADDRESS"
            --interval "$INTERVAL" --split "$SPLIT" $CLI_EXTRA_ARGS
            -o "$cli_dir/out.txt" "${inputs[@]}")
        core_cmd=(bash "$pipe_dir/${w,,}.sh" "$core_dir/out.txt" "$exclude_file"
            "$TEST_ADDRESS" "$INTERVAL" "$SPLIT" "${inputs[@]}")
        ;;
    W3)
        # shellcheck disable=SC2206
        cli_cmd=("$CLI" -q $CLI_EXTRA_ARGS -o "$cli_dir/out.txt" "${inputs[@]}")
        core_cmd=(bash "$pipe_dir/w3.sh" "$core_dir/out.txt" "${inputs[@]}")
        ;;
    *) die "unknown workload $w (known: W1 W2 W3)" ;;
    esac

    echo "$w" >&2
    log_command coreutils "${core_cmd[@]}" >"$log_dir/$w.commands"
    measure "$w.coreutils" "$core_dir" "${core_cmd[@]}"
    local core_wall=$m_wall core_peak=$m_peak core_status=$m_status
    [ "$core_status" -eq 0 ] || overall=1

    if [ -n "$CLI" ]; then
        log_command sortwell-cli "${cli_cmd[@]}" >>"$log_dir/$w.commands"
        measure "$w.sortwell-cli" "$cli_dir" "${cli_cmd[@]}"
        cli_wall=$m_wall cli_peak=$m_peak cli_status=$m_status
        if [ "$cli_status" -ne 0 ]; then
            verdict="no (sortwell-cli exit $cli_status)"
        elif [ "$core_status" -ne 0 ]; then
            verdict="no (coreutils exit $core_status)"
        elif [ "$w" = W2 ] && same_shuffled "$cli_dir" "$core_dir"; then
            verdict="yes (as multisets)"
        elif [ "$w" != W2 ] && same_bytes "$cli_dir" "$core_dir"; then
            verdict=yes
        else
            verdict=no
        fi
        case "$verdict" in
        yes*)
            [ "$KEEP_OUTPUTS" = 1 ] || rm -rf "$cli_dir" "$core_dir"
            ;;
        *)
            overall=1
            echo "  $w: outputs differ or a command failed; kept in $out_root/$w" >&2
            ;;
        esac
        add_row "$w" sortwell-cli "$cli_wall" "$cli_peak" "$verdict"
        add_row "$w" coreutils "$core_wall" "$core_peak" "$verdict"
    else
        add_row "$w" coreutils "$core_wall" "$core_peak" "n/a (CLI not run)"
        echo "  coreutils output kept in $core_dir" >&2
    fi

    if [ "$w" = W3 ]; then
        local cat_dir=$out_root/W3/cat
        log_command cat bash "$pipe_dir/cat.sh" "$cat_dir/all.txt" "${inputs[@]}" >>"$log_dir/$w.commands"
        measure W3.cat "$cat_dir" bash "$pipe_dir/cat.sh" "$cat_dir/all.txt" "${inputs[@]}"
        [ "$m_status" -eq 0 ] || overall=1
        add_row W3 "cat (baseline)" "$m_wall" "$m_peak" "n/a"
        rm -rf "$cat_dir"
    fi
}

# W1X: W1 with its records held to MEMORY_LIMIT (runs on disk, merged), the same job in
# memory, and the W1 pipeline with sort -S MEMORY_LIMIT, in one run. The runs go to a
# folder of their own under SCRATCH, which must be empty again afterwards.
run_external() {
    local base=$out_root/W1X ext_dir=$out_root/W1X/external mem_dir=$out_root/W1X/in-memory
    local core_dir=$out_root/W1X/coreutils temp_dir=$SCRATCH/temp verdict
    [ -n "$CLI" ] || die "W1X needs sortwell-cli"
    rm -rf "$temp_dir"
    mkdir -p "$temp_dir"
    local common=("$CLI" -q --dedupe --order ascending --exclude "$exclude_file"
        --layout address-name-contact --test-address "$TEST_ADDRESS"
        --interval "$INTERVAL" --split "$SPLIT")
    local ext_cmd=("${common[@]}" --memory-limit "$MEMORY_LIMIT" --temp-dir "$temp_dir"
        -o "$ext_dir/out.txt" "${inputs[@]}")
    local mem_cmd=("${common[@]}" -o "$mem_dir/out.txt" "${inputs[@]}")
    local core_cmd=(env SORT_OPTS="-S $MEMORY_LIMIT" bash "$pipe_dir/w1.sh" "$core_dir/out.txt"
        "$exclude_file" "$TEST_ADDRESS" "$INTERVAL" "$SPLIT" "${inputs[@]}")
    echo W1X >&2
    {
        log_command sortwell-cli "${ext_cmd[@]}"
        log_command sortwell-cli "${mem_cmd[@]}"
        log_command coreutils "${core_cmd[@]}"
    } >"$log_dir/W1X.commands"
    measure W1X.external "$ext_dir" "${ext_cmd[@]}"
    local ext_wall=$m_wall ext_peak=$m_peak ext_status=$m_status
    measure W1X.in-memory "$mem_dir" "${mem_cmd[@]}"
    local mem_wall=$m_wall mem_peak=$m_peak mem_status=$m_status
    measure W1X.coreutils "$core_dir" "${core_cmd[@]}"
    local core_wall=$m_wall core_peak=$m_peak core_status=$m_status
    if [ "$ext_status" -ne 0 ] || [ "$mem_status" -ne 0 ] || [ "$core_status" -ne 0 ]; then
        verdict="no (exit $ext_status/$mem_status/$core_status)"
    elif [ -n "$(ls -A "$temp_dir")" ]; then
        verdict="no (temporary files left in $temp_dir)"
    elif same_bytes "$ext_dir" "$mem_dir" && same_bytes "$ext_dir" "$core_dir"; then
        verdict=yes
    else
        verdict=no
    fi
    case "$verdict" in
    yes) [ "$KEEP_OUTPUTS" = 1 ] || rm -rf "$base" ;;
    *)
        overall=1
        echo "  W1X: $verdict; outputs kept in $base" >&2
        ;;
    esac
    add_row W1X "sortwell-cli --memory-limit $MEMORY_LIMIT" "$ext_wall" "$ext_peak" "$verdict"
    add_row W1X "sortwell-cli in memory" "$mem_wall" "$mem_peak" "$verdict"
    add_row W1X "coreutils, sort -S $MEMORY_LIMIT" "$core_wall" "$core_peak" "$verdict"
}

for w in $WORKLOADS; do
    if [ "$w" = W1X ]; then
        run_external
    else
        run_workload "$w"
    fi
done

# ---------------------------------------------------------------------------
# Report

input_mib=$(du -cm -- "${inputs[@]}" | tail -n 1 | cut -f1)
report=$SCRATCH/results-lines$LINES-$ENCODING-seed$SEED.md
{
    echo "Sortwell benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "- machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) RAM, $(uname -sr)"
    echo "- data: $LINES lines in $FILES files (~$input_mib MiB), $EXCLUSION_LINES exclusion lines, names in $ENCODING, seed $SEED"
    echo "- W1/W2: split $SPLIT, interval $INTERVAL, test address $TEST_ADDRESS"
    echo "- sortwell-cli: ${CLI:-not run}"
    echo "- $(sort --version | head -n 1); awk: $(readlink -f "$(command -v awk)"); runs per command: $RUNS (fastest wall, highest peak)"
    echo "- peak MiB of a pipeline is the largest single process in it (GNU time reports the children's maximum RSS, not a sum)"
    echo
    echo "| workload | tool | wall s | peak MiB | identical |"
    echo "| --- | --- | ---: | ---: | --- |"
    printf '%s\n' "${rows[@]}"
} | tee "$report"
echo >&2
echo "Report written to $report; /usr/bin/time logs and exact commands in $log_dir" >&2
exit "$overall"
