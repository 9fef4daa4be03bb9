# make run  - install what is missing, build, stage and play
# make server - install what is missing, build, stage and run the game server
# make test - install what is missing, build and run every test (but the soaks)
# make package - install what is missing, build, and make the two .deb files in $(BUILD)/packages/
# make soak - install what is missing, build and run the memory soaks, the game's and the server's (label soak, 10 min each)
# make windows - install what is missing, cross-build brakvel.exe and pack dist/brakvel-windows-x64.zip
# make clean - remove every build tree and dist/
BUILD ?= build
WINDOWS_BUILD ?= $(BUILD)-windows
# The other build trees, each named here once: the sanitizer trees that
# tests/run.sh builds, the benchmarks' and the fuzzers'. `make clean`
# removes these, the two above and dist/ (the Windows zip).
ASAN_BUILD ?= $(BUILD)-asan
TSAN_BUILD ?= $(BUILD)-tsan
BENCH_BUILD ?= $(BUILD)-bench
FUZZ_BUILD ?= $(BUILD)-fuzz
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run server package windows test test-sanitize bench soak fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DBRAKVEL_WERROR=ON -DBUILD_TESTING=ON -DBRAKVEL_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS_BUILD)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/stage && ./brakvel

# The game server on port 5002, its accounts in brakvel-server.db beside it
server: build
	cd $(BUILD)/stage && ./brakvel-server

# brakvel_<version>_<arch>.deb and brakvel-server_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

# The Windows game for 64-bit Windows with mingw-w64. Its libraries are
# built from Debian's sources into ~/.cache/brakvel/windows-deps the first
# time (a few minutes), then reused.
windows: deps
	@prefix="$$(bash scripts/windows-deps.sh | tail -n 1)" && \
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
		-DBRAKVEL_WINDOWS_DEPS="$$prefix" -DBRAKVEL_WERROR=ON -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cmake --build $(WINDOWS_BUILD) --target windows-zip

# Every suite, each whatever became of the others, then a line per stage and
# a failure at the end if any did not pass (tests/run.sh): the Windows build
# and its unit tests under Wine, this build and its tests (the Windows game
# under Wine against this build's server among them), then the ASan+UBSan
# and TSan trees, both built with clang so a warning either compiler reports
# fails the run. The ten-minute soaks (label soak) are left to `make soak`.
test: deps
	@BUILD=$(BUILD) WINDOWS_BUILD=$(WINDOWS_BUILD) ASAN_BUILD=$(ASAN_BUILD) TSAN_BUILD=$(TSAN_BUILD) JOBS=$(JOBS) MAKE="$(MAKE)" bash tests/run.sh

# The unit and server tests again under ASan+UBSan, and the threaded suites
# under TSan, in their own build directories (the e2e and package tests stay
# in the normal build). The ASan tree builds everything, benchmarks included,
# with clang.
test-sanitize: deps
	@BUILD=$(BUILD) WINDOWS_BUILD=$(WINDOWS_BUILD) ASAN_BUILD=$(ASAN_BUILD) TSAN_BUILD=$(TSAN_BUILD) JOBS=$(JOBS) MAKE="$(MAKE)" \
		bash tests/run.sh asan-build asan asan-gl tsan-build tsan

# Benchmarks live in their own optimised build so they never slow the tests.
# Every one runs and says what it found by its exit: 0 measured and every
# target held, 1 a target missed, 2 could not measure. Any but 0 fails the
# target at the end, after the list of every benchmark's verdict.
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKVEL_BENCH=ON -DBUILD_TESTING=OFF
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@fail=0; ran=0; summary=""; for b in $(BENCH_BUILD)/bench/bench_*; do \
	  [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  ran=$$((ran + 1)); "$$b"; rc=$$?; \
	  case $$rc in \
	    0) what="every target held";; \
	    1) what="TARGET MISSED";; \
	    2) what="COULD NOT MEASURE";; \
	    *) what="NO VERDICT, it crashed or was stopped";; \
	  esac; \
	  line="$$(basename "$$b"): $$what (exit $$rc)"; echo "$$line"; \
	  summary="$$summary  $$line\n"; [ $$rc -eq 0 ] || fail=1; \
	done; \
	if [ $$ran -eq 0 ]; then echo "make bench: no benchmark was built"; exit 1; fi; \
	printf "make bench: %d benchmarks\n%b" $$ran "$$summary"; exit $$fail

# The real game for ten minutes with waves of 512 zombies, and the server
# with 1,000 players for ten minutes: each fails if its resident set grows
# more than 5 % after the warm-up. Not part of `make test` (label soak);
# they print their samples and figures.
soak: build
	ctest --test-dir $(BUILD) -L soak --output-on-failure --no-tests=error -V

# libFuzzer targets (clang, ASan+UBSan) in their own build, each run for
# FUZZ_SECONDS. New inputs go to $(FUZZ_BUILD)/corpus/<target>, the seeds in
# fuzz/corpus/ stay as committed; a finding stops the run and leaves its
# input in $(FUZZ_BUILD)/crash-*. Every fuzz/fuzz_*.cpp is a target
# (fuzz/targets.cmake); only those named are built and run, by default all.
# One target: make fuzz FUZZ_TARGETS=fuzz_obj
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
fuzz: deps
	@cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  d=$$(cd $(FUZZ_BUILD) && pwd); \
	  mkdir -p $$d/corpus/$$t; \
	  echo "== $$t: $(FUZZ_SECONDS) s, log in $$d/$$t.log"; \
	  $$d/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -close_fd_mask=3 \
	    -print_final_stats=1 -artifact_prefix=$$d/ \
	    $$d/corpus/$$t $(CURDIR)/fuzz/corpus/$$t > $$d/$$t.log 2>&1; rc=$$?; \
	  grep -E '^#[0-9]+[[:space:]]' $$d/$$t.log | tail -n 1; \
	  grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' $$d/$$t.log; \
	  if [ $$rc -ne 0 ]; then tail -n 40 $$d/$$t.log; echo "$$t: FINDING (exit $$rc)"; exit 1; fi; \
	done

# Every tree the targets above and tests/run.sh make. The Windows libraries
# in ~/.cache/brakvel/windows-deps stay: they take minutes to build and
# every checkout shares them.
clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) dist
