# SPDX-License-Identifier: MIT
# What count-scan-instructions and check-scan-cost share: the instruction
# counter, the inputs with no block and how one run of the tool is counted.
# Sourced by both, after they define die().

# The inputs, besides random bytes: near misses, which a quick filter takes
# for a marker every few bytes (see make_bench_stream). Pieces of a marker
# repeated, and each marker repeated with one change, at bit offsets 0 and
# 3: each byte wrong, each byte the other marker's, its first or last bit.
# shellcheck disable=SC2034 # read by the scripts that source this one
scan_near_misses=(bytes2to4 end-shift5)
for scan_marker in block end; do
  for scan_change in byte{1..6}-wrong byte{1..6}-other first-bit last-bit; do
    scan_near_misses+=("$scan_marker-$scan_change-at0" "$scan_marker-$scan_change-at3")
  done
done
unset scan_marker scan_change

# The search is counted on one thread: a large input would otherwise be
# split, and the count would add the threads' start-up and merge to it.
export SELVMEND_THREADS=1

# What runs BUILD_DIR's programs here: the emulator of a cross build (see
# bench/CMakeLists.txt), into the array scan_emulator, empty for a native
# build. Call before the functions below that run the build's programs.
scan_emulator=()
scan_set_emulator() { # BUILD_DIR
  local file=$1/bench/emulator
  [ -f "$file" ] || die "$1 has no bench/emulator: configure it again with SELVMEND_BENCH on"
  mapfile -t scan_emulator <"$file"
}

# Prints perf when perf stat counts this machine's user instructions, else
# callgrind when valgrind is there; fails when neither is.
scan_counter() {
  if command -v perf >/dev/null && perf stat -x, -e instructions:u -o /dev/stdout true 2>/dev/null |
    grep -q '^[0-9][0-9]*,'; then
    echo perf
  elif command -v valgrind >/dev/null; then
    echo callgrind
  else
    return 1
  fi
}

# Builds TARGETS in BUILD_DIR, quietly; needs SELVMEND_BENCH on.
scan_build() { # BUILD_DIR TARGETS...
  local dir=$1
  shift
  grep -q '^SELVMEND_BENCH:BOOL=ON$' "$dir/CMakeCache.txt" ||
    die "$dir is configured with SELVMEND_BENCH off; its inputs need the benchmark tools"
  cmake --build "$dir" --target "$@" -j 4 >/dev/null || die "the build in $dir failed"
}

# Writes INPUT, SIZE_MIB of random bytes or of the near miss KIND.
scan_make_input() { # MAKE_BENCH_STREAM INPUT SIZE_MIB random|KIND
  if [ "$4" = random ]; then
    "${scan_emulator[@]}" "$1" "$2" "$3" --random >/dev/null
  else
    "${scan_emulator[@]}" "$1" "$2" "$3" --near-miss "$4" >/dev/null
  fi || die "make_bench_stream could not write ${2##*/}"
}

# Runs PROGRAM as COUNTER runs the tool, without counting: the processor a
# program sees under valgrind is not the machine's.
scan_run_as_counted() { # COUNTER PROGRAM [ARGUMENTS...]
  if [ "$1" = callgrind ]; then
    valgrind -q --tool=none "${@:2}"
  else
    "${scan_emulator[@]}" "${@:2}"
  fi
}

# Prints the user instructions of one run of TOOL on INPUT, counted by
# COUNTER. The run takes a directory of its own under SCRATCH, since the tool
# writes beside its input; on input without blocks it ends with 1. The
# emulator (qemu) counts the guest's instructions: with -singlestep each
# translated block is one instruction, and -d exec logs a line for each
# block it runs, on a descriptor of its own, away from the tool's output.
scan_count() { # COUNTER TOOL INPUT SCRATCH
  local counter=$1 tool=$2 input=$3 run=$4/run status=0 count
  rm -rf "$run"
  mkdir "$run"
  ln "$input" "$run/in.slv"
  if [ "$counter" = qemu ]; then
    {
      "${scan_emulator[@]}" -singlestep -d exec -D /dev/fd/3 "$tool" "$run/in.slv" \
        3>&1 >/dev/null 2>&1 || status=$?
      echo "$status" >"$run/status"
    } | grep -c '^Trace' >"$run/count" || true
    status=$(cat "$run/status")
    [ "$status" -le 1 ] || die "selvmend ended with status $status on ${input##*/}"
    count=$(cat "$run/count")
  elif [ "$counter" = perf ]; then
    perf stat -x, -e instructions:u -o "$run/count" "$tool" "$run/in.slv" 2>/dev/null || status=$?
    [ "$status" -le 1 ] || die "selvmend ended with status $status on ${input##*/}"
    count=$(awk -F, '/instructions/ { print $1; exit }' "$run/count")
  else
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tool" "$run/in.slv" 2>"$run/count" ||
      status=$?
    [ "$status" -le 1 ] || die "selvmend ended with status $status on ${input##*/}"
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$run/count")
  fi
  [[ $count =~ ^[0-9]+$ ]] || die "no instruction count came out of $counter on ${input##*/}"
  rm -rf "$run"
  echo "$count"
}

# Prints (INSTRUCTIONS - EMPTY) / BYTES with DECIMALS decimals.
scan_per_byte() { # INSTRUCTIONS EMPTY BYTES DECIMALS
  awk -v n="$1" -v e="$2" -v b="$3" -v d="$4" 'BEGIN { printf "%." d "f\n", (n - e) / b }'
}
