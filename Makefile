# make run  - install what is missing, build, stage and play
# make server - install what is missing, build, stage and run the game server
# make test - install what is missing, build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run server test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/stage && ./brakvel

# The game server on port 5002, its accounts in brakvel-server.db beside it
server: build
	cd $(BUILD)/stage && ./brakvel-server

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Benchmarks live in their own optimised build so they never slow the tests.
bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRAKVEL_BENCH=ON -DBUILD_TESTING=OFF
	@cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(BUILD)-bench
