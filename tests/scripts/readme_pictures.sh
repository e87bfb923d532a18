#!/usr/bin/env bash
# readme_pictures.sh SCRIPTS BIN OUT: runs the commands that draw the
# README's two pictures (docs/demo.png and docs/varying_step.png), with the
# programs and libraries of BIN in place of dist/linux-x86_64 and the
# pictures written to OUT, and checks that each PNG appears.
set -euo pipefail
scripts=$1 bin=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
cd "$out"
# docs/demo.png
"$bin/simhost" "$bin/libcycle_rms.so" \
  --signal sine:325.2691193458119:60 --step 0.001 --end 0.1 --out demo.csv
"$scripts/plot" --window 0.016666666666666666 --ylabel 'voltage / V' demo.csv demo.png
# docs/varying_step.png
"$scripts/accuracy" --demo-trace varying.csv --true-rms true_rms.csv
"$bin/simhost" "$bin/libcycle_rms.so" --in varying.csv --out cycle_rms.csv
"$bin/simhost" "$bin/libcycle_rms_precise.so" --in varying.csv --out cycle_rms_precise.csv
"$scripts/plot" --window 0.016666666666666666 --ylabel 'voltage / V' --truth true_rms.csv \
  cycle_rms.csv cycle_rms_precise.csv varying_step.png
for png in demo.png varying_step.png; do
  [[ $(head -c 8 "$png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || { echo "$out/$png: no PNG" >&2; exit 1; }
done
