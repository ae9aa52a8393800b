# Entry points: `make demo`, `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: deps configure build demo test test-asan fuzz-smoke bench bench-build bench-smoke check-generated clean

deps:
	@./scripts/deps.sh

configure: deps
	@cmake -S . -B build -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

# Only what the demo needs: the library, the demo and its program image (no suites).
demo: configure
	@cmake --build build -j $(JOBS) --target kiv_demo
	@./build/kiv_demo

test: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz-smoke: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKIV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@./scripts/fuzz-smoke.sh build-fuzz $(FUZZ_SECONDS)

# Release build of the benchmarks, each run in turn. Warnings stay warnings here: at -O3 the
# compiler reports false overlaps inside std::string that the checked builds do not see.
bench-build: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_WERROR=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS) --target $(patsubst bench/%.cpp,bench_%,$(wildcard bench/*.cpp))

bench: bench-build
	@for b in $(patsubst bench/%.cpp,build-bench/bench_%,$(wildcard bench/*.cpp)); do echo "== $$b"; $$b || exit 1; done

# Each benchmark once, briefly: fails when one crashes or stops with an error, never on a figure.
bench-smoke: bench-build
	@./scripts/bench-smoke.sh build-bench

# The generated tables match their data files: regenerating changes nothing in the work tree.
check-generated:
	@before=$$(git diff -- src tests | sha1sum); ./tools/regen.sh; after=$$(git diff -- src tests | sha1sum); \
	  if [ "$$before" != "$$after" ]; then echo "generated files differ from their sources: run tools/regen.sh"; exit 1; fi

clean:
	rm -rf build build-asan build-fuzz build-bench
