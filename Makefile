# make run  - install what is missing, build, stage and play
# make server - install what is missing, build, stage and run the game server
# make test - install what is missing, build and run every test (but the soaks)
# make package - install what is missing, build, and make the two .deb files in $(BUILD)/
# make soak - install what is missing, build and run the memory soaks, the game's and the server's (label soak, 10 min each)
# make windows - install what is missing, cross-build brakvel.exe and pack dist/brakvel-windows-x64.zip
BUILD ?= build
WINDOWS_BUILD ?= $(BUILD)-windows
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run server package windows test test-clang test-sanitize bench soak fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DBRAKVEL_WERROR=ON -DBRAKVEL_WINDOWS_BUILD=$(CURDIR)/$(WINDOWS_BUILD)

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
		-DBRAKVEL_WINDOWS_DEPS="$$prefix" -DBRAKVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@cmake --build $(WINDOWS_BUILD) --target windows-zip

# The Windows build's unit tests under Wine first, then this build's tests,
# which include the Windows game under Wine against this build's server.
# The ten-minute soaks (label soak) are left to `make soak`.
test: build windows
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE soak
	@$(MAKE) --no-print-directory test-clang
	@$(MAKE) --no-print-directory test-sanitize

# The game, the server, the tests and the benchmarks must also build without
# a warning under clang, whose checks differ from GCC's. Built, not run.
test-clang: deps
	@cmake -S . -B $(BUILD)-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DBRAKVEL_WERROR=ON -DBRAKVEL_BENCH=ON
	@cmake --build $(BUILD)-clang -j $(JOBS)

# The unit and server tests again under ASan+UBSan, and the threaded suites
# under TSan; the e2e and package tests stay in the normal build. Own build directories.
# OpenSSL's PBKDF2 allocates on every iteration; a 32 MB quarantine (not the
# default 256) keeps a 600,000-iteration hash within the tests' time bounds.
# The suites with a GL context run without leak checks: Mesa's driver is
# unloaded at exit, so what it keeps has no stack left to suppress by.
GL_TESTS = ^(CullTest|FrustumTest|MeshTest|GlProcTest|ShaderTest|ObjTest|ObjFileTest|FigureBatchTest)\.
TSAN_TESTS = Network|OnlineSignIn|Mixer|SoundDevice|AudioEffects|Presence|AutoLogin|DbWorker|Server|Fault|FrameLog
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=32 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitize/tsan.supp
test-sanitize: deps
	@cmake -S . -B $(BUILD)-asan -G Ninja -DBRAKVEL_SANITIZE=address
	@cmake --build $(BUILD)-asan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE 'e2e|package|soak' -E '$(GL_TESTS)'
	$(SAN_ENV) ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 \
		ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE 'e2e|package|soak' -R '$(GL_TESTS)'
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DBRAKVEL_SANITIZE=thread
	@cmake --build $(BUILD)-tsan -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -LE 'e2e|package|soak' -R '$(TSAN_TESTS)'

# Benchmarks live in their own optimised build so they never slow the tests.
# Every one runs; a benchmark that could not measure what it is for fails
# the target at the end.
bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKVEL_BENCH=ON -DBUILD_TESTING=OFF
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@fail=0; ran=0; summary=""; for b in $(BUILD)-bench/bench/bench_*; do \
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
	ctest --test-dir $(BUILD) -L soak --output-on-failure -V

# libFuzzer targets (clang, ASan+UBSan) in their own build, each run for
# FUZZ_SECONDS. New inputs go to $(BUILD)-fuzz/corpus/<target>, the seeds in
# fuzz/corpus/ stay as committed; a finding stops the run and leaves its
# input in $(BUILD)-fuzz/crash-*. One target: make fuzz FUZZ_TARGETS=fuzz_obj
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_net_line fuzz_net_bytes fuzz_scene fuzz_autologin fuzz_obj fuzz_server_line fuzz_settings
fuzz: deps
	@cmake -S fuzz -B $(BUILD)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++
	@cmake --build $(BUILD)-fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do \
	  d=$$(cd $(BUILD)-fuzz && pwd); \
	  mkdir -p $$d/corpus/$$t; \
	  echo "== $$t: $(FUZZ_SECONDS) s, log in $$d/$$t.log"; \
	  $$d/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -close_fd_mask=3 \
	    -print_final_stats=1 -artifact_prefix=$$d/ \
	    $$d/corpus/$$t $(CURDIR)/fuzz/corpus/$$t > $$d/$$t.log 2>&1; rc=$$?; \
	  grep -E '^#[0-9]+[[:space:]]' $$d/$$t.log | tail -n 1; \
	  grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' $$d/$$t.log; \
	  if [ $$rc -ne 0 ]; then tail -n 40 $$d/$$t.log; echo "$$t: FINDING (exit $$rc)"; exit 1; fi; \
	done

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-clang $(WINDOWS_BUILD) dist
