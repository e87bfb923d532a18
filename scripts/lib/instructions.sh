# How scripts/bench and the instruction-count tests (tests/speed) count
# instructions: callgrind, collecting inside the named functions only, over
# a driver program making CALLS calls of a 60 Hz sine at step 1e-5
# (bench/call_count.cpp, bench/fmu_step_count.cpp); the count per call is
# the profile's total over CALLS. Each prints it with three decimals, keeps
# the profile in OUT and the driver's and valgrind's output in OUT.log, and
# returns 1 when callgrind failed.

# The budgets: at most this many x86-64 instructions per call in simuser
# of the sampled block, the precise one, the one with a frequency input
# (given 60 Hz), refreshed every half cycle, and tracking the crossings
# (through the sync filter); the three-phase tracked block at most this
# many times the one-channel one; per step of the FMU with the sampled and
# the precise method.
budget_sampled=22
budget_precise=40
budget_precise_fin=60
budget_precise_half=45
budget_precise_track=90
budget_precise_track_varying=120 # the same with every step different (+-50 %)
budget_precise_3ph_track=2.2
# The other measurements, at their default windows (power: its pairs'
# inputs, u and i, as that many channels), checked by the suite too
# (tests/speed).
budget_mean=38
budget_rectified=45
budget_power=60
budget_power_3ph=140
budget_fmu_sampled=150
budget_fmu_precise=170

# block_instructions OUT CALL_COUNT LIBRARY CALLS [CHANNELS [varying]]:
# instructions inside simuser per call of a block library (CHANNELS phases
# of the sine; varying: every step a different one, 1e-5 +-50 %).
block_instructions() {
  local out=$1 driver=$2 library=$3 calls=$4 channels=${5:-1}
  _callgrind_per_call "$out" "$calls" --toggle-collect=simuser -- "$driver" "$library" "$calls" "$channels" ${6:+"$6"}
}

# fmu_step_instructions OUT FMU_STEP_COUNT FMU_BINARY METHOD CALLS:
# instructions per step of one FMI 3.0 instance inside fmi3SetFloat64 of u,
# fmi3DoStep and fmi3GetFloat64 of rms (METHOD sampled or precise).
fmu_step_instructions() {
  local out=$1 driver=$2 fmu=$3 method=$4 calls=$5
  _callgrind_per_call "$out" "$calls" --toggle-collect=fmi3SetFloat64 --toggle-collect=fmi3DoStep \
    --toggle-collect=fmi3GetFloat64 -- "$driver" "$fmu" "$method" "$calls"
}

# _callgrind_per_call OUT CALLS VALGRIND_OPTION... -- PROGRAM ARGS...
_callgrind_per_call() {
  local out=$1 calls=$2 options=()
  shift 2
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  valgrind --tool=callgrind "${options[@]}" --dump-instr=yes --callgrind-out-file="$out" "$@" >"$out.log" 2>&1 ||
    return 1
  awk -v n="$calls" '/^summary:/{found = 1; printf "%.3f", $2/n} END{exit !found}' "$out"
}
