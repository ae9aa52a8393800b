# Entry points: `make demo`, `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: deps build demo test test-asan fuzz-smoke check-generated clean

deps:
	@./scripts/deps.sh

build: deps
	@cmake -S . -B build -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j $(JOBS)

demo: build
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

# The generated tables match their data files: regenerating changes nothing in the work tree.
check-generated:
	@before=$$(git diff -- src tests | sha1sum); ./tools/regen.sh; after=$$(git diff -- src tests | sha1sum); \
	  if [ "$$before" != "$$after" ]; then echo "generated files differ from their sources: run tools/regen.sh"; exit 1; fi

clean:
	rm -rf build build-asan build-fuzz
