#!/usr/bin/env bash
# The long fuzz run: builds the fuzz preset and runs every libFuzzer target
# for SECONDS each (default 600) on its seeds and on a corpus that grows from
# run to run. The corpora live in build/fuzz-corpus/<target>/, beside the
# build directories, so a fresh build directory keeps them and nothing new
# lands in the source tree; a crash is written to
# build/fuzz-corpus/artifacts/<target>/. At the end it prints, per target,
# the seconds, the inputs run and the outcome, and appends the same lines to
# build/fuzz-corpus/runs.log.
#
#     tools/fuzz.sh [SECONDS]        FUZZ_JOBS=N runs N targets at a time (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${FUZZ_JOBS:-1}
root=$PWD
store=$root/build/fuzz-corpus

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target korvel_fuzz_targets

mapfile -t binaries < <(find build/fuzz/tests -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#binaries[@]} -eq 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi

run_one() {
  local binary=$1 name
  name=$(basename "$binary")
  name=${name#fuzz_}
  mkdir -p "$store/$name" "$store/artifacts/$name" "$store/logs"
  local log=$store/logs/$name.log status=0
  rm -f "$store/logs/$name.result"
  local dict=()
  # A dictionary beside the seeds, or one the build wrote from the page contract.
  if [ -f "$root/tests/fuzz/$name.dict" ]; then
    dict=(-dict="$root/tests/fuzz/$name.dict")
  elif [ -f "$(dirname "$root/$binary")/$name.dict" ]; then
    dict=(-dict="$(dirname "$root/$binary")/$name.dict")
  fi
  "$root/$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$store/artifacts/$name/" "$store/$name" "$root/tests/fuzz/$name" >"$log" 2>&1 ||
    status=$?
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  local outcome="no crash"
  [ "$status" -eq 0 ] || outcome="FAILED (exit $status, see $log)"
  printf '%s  %-16s %6ss %12s inputs  corpus %5s  %s\n' "$(date -u +%FT%TZ)" "$name" "$seconds" \
    "${execs:-?}" "$(find "$store/$name" -type f | wc -l)" "$outcome" >"$store/logs/$name.result"
  return "$status"
}

for binary in "${binaries[@]}"; do
  run_one "$binary" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

for binary in "${binaries[@]}"; do
  name=$(basename "$binary")
  result=$store/logs/${name#fuzz_}.result
  cat "$result"
done | tee -a "$store/runs.log"
! grep -q FAILED "$store"/logs/*.result
