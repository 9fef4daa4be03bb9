#!/usr/bin/env bash
# Every stage of `make test`, each run whatever became of the ones before it
# (a suite whose build failed is reported as not run), a line per stage with
# its time, and a non-zero exit at the end if any stage did not pass. One
# red suite must never hide the state of the others.
#
#   tests/run.sh [STAGE...]    the named stages only (default: all, in order)
#
# Stages: windows-build windows linux-build linux asan-build asan asan-gl
#         tsan-build tsan
# From the Makefile, which passes BUILD, WINDOWS_BUILD, ASAN_BUILD, TSAN_BUILD,
# JOBS and MAKE.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

BUILD=${BUILD:-build}
WINDOWS_BUILD=${WINDOWS_BUILD:-$BUILD-windows}
JOBS=${JOBS:-$(nproc)}
MAKE=${MAKE:-make}
ASAN_BUILD=${ASAN_BUILD:-$BUILD-asan}
TSAN_BUILD=${TSAN_BUILD:-$BUILD-tsan}

# ctest fails a directory that holds no test, rather than passing it.
CTEST=(ctest --output-on-failure --no-tests=error -j "$JOBS")

# The suites with a GL context run without leak checks: Mesa's driver is
# unloaded at exit, so what it keeps has no stack left to suppress by.
GL_TESTS='^(CullTest|FrustumTest|MeshTest|GlProcTest|ShaderTest|ObjTest|ObjFileTest|FigureBatchTest|HudRimTest)\.'
# The suites with threads of their own, for ThreadSanitizer.
TSAN_TESTS='Network|OnlineSignIn|OfflineSignIn|RememberedSignIn|TlsSignIn|Mixer|SoundDevice|AudioEffects|Presence|DbWorker|Server|Fault|FrameLog'
# What holds every suite named in TSAN_TESTS: the TSan tree builds only these.
TSAN_TARGETS=(unit_tests server_tests server_exposed_tests brakvel-server)
# The sanitizer runs leave out what needs the normal build's binaries or time.
SAN_EXCLUDE='e2e|package|soak|wine'

# OpenSSL's PBKDF2 allocates on every iteration; a 32 MB quarantine (not the
# default 256) keeps a 600,000-iteration hash within the tests' time bounds.
SAN_ENV=(
  "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=$ROOT/tests/sanitize/lsan.supp"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/sanitize/tsan.supp"
)

# Both sanitizer trees are built with clang and warnings as errors, so the
# ASan tree, which builds everything (benchmarks and the Wine suite's
# driver included), is also the check that clang finds nothing GCC missed.
# -O1 and line tables are all a sanitizer's report needs, and compile faster.
SAN_CONFIGURE=(-G Ninja -DCMAKE_CXX_COMPILER=clang++ -DBRAKVEL_WERROR=ON -DBUILD_TESTING=ON
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG")

declare -A result=()
declare -A seconds=()
order=()
# Each stage's output is kept, so that the end of the run can say what
# failed: a CI log may show only its last lines.
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

# run NAME NEEDS COMMAND...: NEEDS is the build the stage runs from (or "-");
# when that build was tried in this run and did not pass, the stage is
# "not run", which counts as failed.
run() {
  local name=$1 need=$2
  shift 2
  order+=("$name")
  if [ "$need" != "-" ] && [ -n "${result[$need]:-}" ] && [ "${result[$need]}" != "passed" ]; then
    result[$name]="NOT RUN ($need did not pass)"
    seconds[$name]=0
    echo "== $name: not run, $need did not pass"
    return
  fi
  echo "== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$LOGS/$name"
  if [ "${PIPESTATUS[0]}" -eq 0 ]; then result[$name]="passed"; else result[$name]="FAILED"; fi
  seconds[$name]=$((SECONDS - start))
  echo "== $name: ${result[$name]} in ${seconds[$name]} s"
}

asanBuild() {
  cmake -S . -B "$ASAN_BUILD" "${SAN_CONFIGURE[@]}" -DBRAKVEL_SANITIZE=address -DBRAKVEL_BENCH=ON \
    -DBRAKVEL_WINDOWS_BUILD="$ROOT/$WINDOWS_BUILD" &&
    cmake --build "$ASAN_BUILD" -j "$JOBS"
}

tsanBuild() {
  cmake -S . -B "$TSAN_BUILD" "${SAN_CONFIGURE[@]}" -DBRAKVEL_SANITIZE=thread &&
    cmake --build "$TSAN_BUILD" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
}

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(windows-build windows linux-build linux asan-build asan asan-gl tsan-build tsan)

for s in "${stages[@]}"; do
  case $s in
    windows-build) run windows-build - "$MAKE" --no-print-directory windows ;;
    windows) run windows windows-build "${CTEST[@]}" --test-dir "$WINDOWS_BUILD" ;;
    linux-build) run linux-build - "$MAKE" --no-print-directory build ;;
    linux) run linux linux-build "${CTEST[@]}" --test-dir "$BUILD" -LE soak ;;
    asan-build) run asan-build - asanBuild ;;
    asan) run asan asan-build env "${SAN_ENV[@]}" "${CTEST[@]}" --test-dir "$ASAN_BUILD" -LE "$SAN_EXCLUDE" -E "$GL_TESTS" ;;
    asan-gl) run asan-gl asan-build env "${SAN_ENV[@]}" ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 \
      "${CTEST[@]}" --test-dir "$ASAN_BUILD" -LE "$SAN_EXCLUDE" -R "$GL_TESTS" ;;
    tsan-build) run tsan-build - tsanBuild ;;
    tsan) run tsan tsan-build env "${SAN_ENV[@]}" "${CTEST[@]}" --test-dir "$TSAN_BUILD" -LE "$SAN_EXCLUDE" -R "$TSAN_TESTS" ;;
    *) echo "tests/run.sh: no stage named '$s'" >&2; exit 2 ;;
  esac
done

echo
echo "== make test: every stage"
failed=0
total=0
for s in "${order[@]}"; do
  printf '   %-14s %-40s %5d s\n' "$s" "${result[$s]}" "${seconds[$s]}"
  total=$((total + seconds[$s]))
  [ "${result[$s]}" = "passed" ] || failed=$((failed + 1))
done
printf '   %-14s %-40s %5d s\n' "all" "" "$total"
# What failed, briefly: the failed tests, the first lines of each assertion
# that failed, and a build's first errors.
for s in "${order[@]}"; do
  [ "${result[$s]}" = "FAILED" ] || continue
  echo "-- $s:"
  { sed -n '/The following tests FAILED/,$p' "$LOGS/$s" | grep -E '^[[:space:]]+[0-9]+ - ' || true
    grep -E -A3 ': Failure$|^.*error: ' "$LOGS/$s" | grep -v '^--$' || true
  } | head -n 24 | cut -c1-200
done
echo "stages: $(( ${#order[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
