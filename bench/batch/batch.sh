#!/usr/bin/env bash
# The batch benchmark: skorvan-batch with one worker and with all workers
# against vipsthumbnail and Pillow on four jobs, each job in one hyperfine
# run on one core (taskset -c 0, the peers held to one thread) and on all
# cores; prints a table of median times and ratios.
#
#   bench/batch/batch.sh [RUNS]      (default: 3 runs per command)
#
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
    touch "$data/corpus/made"
fi
src=$data/corpus
out=$data/out
cores=$(nproc)

# Per job: source folder, skorvan-batch options, the vipsthumbnail command
# (inputs and outputs), the Pillow job name.
job_source() { case $1 in J1 | J2) echo "$src/j1" ;; J3) echo "$src/j3" ;; J4) echo "$src/j4" ;; esac; }
job_skorvan() {
    case $1 in
        J1) echo "-t jpg -q 84 --percent 50" ;;
        J2) echo "-t png --max-side 1024" ;;
        J3 | J4) echo "--percent 50" ;;
    esac
}
job_vips() {
    local s
    s=$(job_source "$1")
    case $1 in
        J1) echo "vipsthumbnail $s/*.jpg --size 2000x1500 -o $out/v/%s.jpg[Q=84]" ;;
        J2) echo "vipsthumbnail $s/*.jpg --size 1024 -o $out/v/%s.png" ;;
        J3) echo "vipsthumbnail $s/*.png --size 1000x750 -o $out/v/%s.png" ;;
        # vipsthumbnail cannot pick a TGA saver by name: its results go
        # through vips' own format and magicksave.
        J4) echo "vipsthumbnail $s/*.bmp --size 800x600 -o $out/v/%s.bmp && vipsthumbnail $s/*.gif --size 800x600 -o $out/v/%s.gif && vipsthumbnail $s/*.tga --size 800x600 -o $out/v/%s.v && for f in $out/v/*.v; do vips magicksave \$f \${f%.v}.tga --format TGA; done" ;;
    esac
}

for job in J1 J2 J3 J4; do
    s=$(job_source $job)
    opts=$(job_skorvan $job)
    for mode in one all; do
        if [[ $mode == one ]]; then
            pin="taskset -c 0 "
            threads=1
        else
            pin=""
            threads=$cores
        fi
        echo "== $job on $mode core(s)"
        hyperfine --runs "$runs" --export-json "$data/$job-$mode.json" --style basic \
            --prepare "rm -rf $out && mkdir -p $out/v" \
            -n "skorvan-j1" "${pin}$batch -s $s -o $out/s $opts -j 1" \
            -n "skorvan-all" "${pin}$batch -s $s -o $out/s $opts" \
            -n "vipsthumbnail" "${pin}env VIPS_CONCURRENCY=$threads sh -c '$(job_vips $job)'" \
            -n "pillow" "${pin}/usr/bin/python3 $here/pillow_resize.py ${job,,} $s $out/p $threads"
    done
done

/usr/bin/python3 - "$data" "$cores" <<'PY'
import json, sys
data, cores = sys.argv[1], sys.argv[2]
print(f"\nMedian seconds ({cores} cores; ratios: all workers / one worker, peer / Skorvan with all workers)\n")
print("| job | cores | Skorvan -j 1 | Skorvan all | all / -j 1 | vipsthumbnail | ratio | Pillow | ratio |")
print("|---|---|---|---|---|---|---|---|---|")
for job in ("J1", "J2", "J3", "J4"):
    for mode, label in (("one", "1"), ("all", cores)):
        with open(f"{data}/{job}-{mode}.json") as f:
            t = {r["command"]: r["median"] for r in json.load(f)["results"]}
        one, every = t["skorvan-j1"], t["skorvan-all"]
        vips, pil = t["vipsthumbnail"], t["pillow"]
        print(f"| {job} | {label} | {one:.2f} | {every:.2f} | {every / one:.2f} | {vips:.2f} | {vips / every:.2f} "
              f"| {pil:.2f} | {pil / every:.2f} |")
PY
