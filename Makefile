# The two set-up commands: `make demo` and `make check`. Both install what is
# missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps build check demo bench clean

all: build

deps:
	sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# From scratch: a warnings-as-errors build and a sanitizer build, each running
# every test.
check: deps
	rm -rf $(BUILD) $(ASAN_BUILD)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKRAT_WERROR=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPACKRAT_WERROR=ON -DPACKRAT_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	sh scripts/demo.sh $(BUILD)

# Every benchmark over a Release build; the table goes to docs/benchmarks.md.
# The peers and tools the benchmarks compare with are installed only here.
# GCC 12 at -O3 gives a false -Wrestrict on std::string concatenation, so
# warnings do not stop this build (the checked builds keep -Werror).
BENCH_BUILD ?= build-bench
bench:
	sh scripts/install-deps.sh hyperfine atool patool p7zip-full time strace
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPACKRAT_WERROR=OFF -DPACKRAT_BENCH=ON -DPACKRAT_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run_all.sh $(BENCH_BUILD) docs/benchmarks.md

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
