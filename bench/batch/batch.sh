#!/usr/bin/env bash
# The batch benchmark: skorvan-batch with one worker and with all workers
# against vipsthumbnail and Pillow on nine jobs, each job in one hyperfine
# run on one core (taskset -c 0, the peers held to one thread) and on all
# cores; prints a table of median times and ratios, and the bytes each
# one's results take.
#
#   bench/batch/batch.sh [RUNS]      (default: 3 runs per command)
#
# BENCH_JOBS picks jobs ("J5 J6", default all nine); AVIF_QUALITY and
# AVIF_VIPS_EFFORT set J7's AVIF quality and vipsthumbnail's matching effort.
#
# SKORVAN_PNG_OPTIONS adds options to J2's and J3's skorvan-batch commands
# ("--png-compression fast").
# SKORVAN_BATCH names the program (default: build/cli/skorvan-batch, built
# when missing); BENCH_DIR the folder for pictures and results (default:
# build/batch-bench). The pictures are made once, from a fixed seed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${1:-3}
data=${BENCH_DIR:-$root/build/batch-bench}
batch=${SKORVAN_BATCH:-$root/build/cli/skorvan-batch}

"$here/setup.sh"
if [[ ! -x $batch ]]; then
    cmake -S "$root" -B "$root/build" -G Ninja
    cmake --build "$root/build" --target skorvan-batch
fi
if [[ ! -f $data/corpus/made ]]; then
    rm -rf "$data/corpus"
    /usr/bin/python3 "$here/make_corpus.py" "$data/corpus" 1
    touch "$data/corpus/made" "$data/corpus/j8.made"
fi
# Folders added to the corpus later are made on their own.
if [[ ! -f $data/corpus/j8.made ]]; then
    rm -rf "$data/corpus/j8" "$data/corpus/j9"
    /usr/bin/python3 "$here/make_corpus.py" "$data/corpus" 1 j8 j9
    touch "$data/corpus/j8.made"
fi
src=$data/corpus
out=$data/out
cores=$(nproc)
# J6 and J7 read the J1 photographs as a phone would store them: HEIC.
if [[ ! -f $src/j6.made ]]; then
    mkdir -p "$src/j6"
    for f in "$src"/j1/*.jpg; do
        b=$(basename "$f" .jpg)
        heif-enc -q 50 -o "$src/j6/$b.heic" "$f" >/dev/null
    done
    touch "$src/j6.made"
fi
# AVIF settings the peers share with skorvan-batch's AVIF row.
avif_q=${AVIF_QUALITY:-50}
avif_effort=${AVIF_VIPS_EFFORT:-3}

# Per job: source folder, skorvan-batch options, the vipsthumbnail command
# (inputs and outputs), the Pillow job name.
job_source() {
    case $1 in
        J1 | J2 | J5) echo "$src/j1" ;;
        J3) echo "$src/j3" ;;
        J4) echo "$src/j4" ;;
        J6 | J7) echo "$src/j6" ;;
        J8) echo "$src/j8" ;;
        J9) echo "$src/j9" ;;
    esac
}
job_skorvan() {
    case $1 in
        J1) echo "-t jpg -q 84 --percent 50" ;;
        J2) echo "-t png --max-side 1024 ${SKORVAN_PNG_OPTIONS:-}" ;;
        J3) echo "--percent 50 ${SKORVAN_PNG_OPTIONS:-}" ;;
        J4) echo "--percent 50" ;;
        J5) echo "-t webp -q 80 --percent 50" ;;
        J6) echo "-t jpg -q 84 --max-side 2048" ;;
        J7) echo "-t avif -q $avif_q --max-side 2048" ;;
        J8) echo "-q 84 --percent 50" ;;
        J9) echo "--percent 50" ;;
    esac
}
job_vips() {
    local s
    s=$(job_source "$1")
    case $1 in
        J1) echo "vipsthumbnail $s/*.jpg --size 2000x1500 -o $out/v/%s.jpg[Q=84]" ;;
        J5) echo "vipsthumbnail $s/*.jpg --size 2000x1500 -o $out/v/%s.webp[Q=80]" ;;
        J6) echo "vipsthumbnail $s/*.heic --size 2048 -o $out/v/%s.jpg[Q=84]" ;;
        J7) echo "vipsthumbnail $s/*.heic --size 2048 -o $out/v/%s.avif[Q=$avif_q,effort=$avif_effort]" ;;
        # Mixed sizes: one vipsthumbnail per size, to half of it.
        J8 | J9) echo "for f in $s/*-*x*.*; do z=\${f##*-}; echo \${z%.*}; done | sort -u | while read z; do w=\${z%x*}; h=\${z#*x}; vipsthumbnail $s/*-\$z.* --size \$((w / 2))x\$((h / 2)) -o $out/v/%s.$([[ $1 == J8 ]] && echo 'jpg[Q=84]' || echo png); done" ;;
        J2) echo "vipsthumbnail $s/*.jpg --size 1024 -o $out/v/%s.png" ;;
        J3) echo "vipsthumbnail $s/*.png --size 1000x750 -o $out/v/%s.png" ;;
        # vipsthumbnail cannot pick a TGA saver by name: its results go
        # through vips' own format and magicksave.
        J4) echo "vipsthumbnail $s/*.bmp --size 800x600 -o $out/v/%s.bmp && vipsthumbnail $s/*.gif --size 800x600 -o $out/v/%s.gif && vipsthumbnail $s/*.tga --size 800x600 -o $out/v/%s.v && for f in $out/v/*.v; do vips magicksave \$f \${f%.v}.tga --format TGA; done" ;;
    esac
}

jobs=${BENCH_JOBS:-J1 J2 J3 J4 J5 J6 J7 J8 J9}
for job in $jobs; do
    s=$(job_source $job)
    opts=$(job_skorvan $job)
    # Pillow reads no HEIC here.
    with_pillow=1
    [[ $job == J6 || $job == J7 ]] && with_pillow=0
    # What each writes, from one run apiece: file sizes go beside the times.
    rm -rf "$out" && mkdir -p "$out/v"
    "$batch" -s "$s" -o "$out/s" $opts >/dev/null
    sh -c "$(job_vips $job)" >/dev/null
    sizes="{\"skorvan\": $(du -sb "$out/s" | cut -f1), \"vipsthumbnail\": $(du -sb "$out/v" | cut -f1)"
    if ((with_pillow)); then
        /usr/bin/python3 "$here/pillow_resize.py" "${job,,}" "$s" "$out/p" 1
        sizes+=", \"pillow\": $(du -sb "$out/p" | cut -f1)"
    fi
    echo "$sizes}" >"$data/$job-sizes.json"
    for mode in one all; do
        if [[ $mode == one ]]; then
            pin="taskset -c 0 "
            threads=1
        else
            pin=""
            threads=$cores
        fi
        commands=(-n "skorvan-j1" "${pin}$batch -s $s -o $out/s $opts -j 1"
            -n "skorvan-all" "${pin}$batch -s $s -o $out/s $opts"
            -n "vipsthumbnail" "${pin}env VIPS_CONCURRENCY=$threads sh -c '$(job_vips $job)'")
        ((with_pillow)) &&
            commands+=(-n "pillow" "${pin}/usr/bin/python3 $here/pillow_resize.py ${job,,} $s $out/p $threads")
        echo "== $job on $mode core(s)"
        hyperfine --runs "$runs" --export-json "$data/$job-$mode.json" --style basic \
            --prepare "rm -rf $out && mkdir -p $out/v" "${commands[@]}"
    done
done

/usr/bin/python3 - "$data" "$cores" $jobs <<'PY'
import json, sys
data, cores, jobs = sys.argv[1], sys.argv[2], sys.argv[3:]
print(f"\nMedian seconds ({cores} cores; ratios: all workers / one worker, peer / Skorvan with all workers);")
print("the bytes each one's results take, from one run\n")
print("| job | cores | Skorvan -j 1 | Skorvan all | all / -j 1 | vipsthumbnail | ratio | Pillow | ratio |")
print("|---|---|---|---|---|---|---|---|---|")
for job in jobs:
    for mode, label in (("one", "1"), ("all", cores)):
        with open(f"{data}/{job}-{mode}.json") as f:
            t = {r["command"]: r["median"] for r in json.load(f)["results"]}
        one, every = t["skorvan-j1"], t["skorvan-all"]
        vips, pil = t["vipsthumbnail"], t.get("pillow")
        pillow = f"{pil:.2f} | {pil / every:.2f}" if pil else "- | -"
        print(f"| {job} | {label} | {one:.2f} | {every:.2f} | {every / one:.2f} | {vips:.2f} | {vips / every:.2f} "
              f"| {pillow} |")
print("\n| job | Skorvan bytes | vipsthumbnail bytes | Pillow bytes |")
print("|---|---|---|---|")
for job in jobs:
    with open(f"{data}/{job}-sizes.json") as f:
        b = json.load(f)
    print(f"| {job} | {b['skorvan']} | {b['vipsthumbnail']} | {b.get('pillow', '-')} |")
PY
