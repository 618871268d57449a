# The two set-up commands: `make demo` and `make check`. Both install what is
# missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
PREFIX     ?= /usr/local
DEB_BUILD  ?= build-deb

.PHONY: all deps build check demo install deb reliability fuzz bench clean

all: build

# groff-base and man-db: the manual pages' test renders them; p7zip-full: the
# conversions are checked to give the same member times under 7z.
deps:
	sh scripts/install-deps.sh groff-base man-db p7zip-full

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

# Installs into $(PREFIX) (and $(DESTDIR), when set): bin/, libexec/packrat/,
# share/man/man1/, share/doc/packrat/.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, from a build of its own without the tests (optimised
# as the tested build is; the binaries are stripped).
deb: deps
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKRAT_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/packrat_*.deb

# Fuzzing (when the tree has it), fault injection, kills and hostile names,
# then one table of figures.
reliability: deps
	JOBS=$(JOBS) sh scripts/reliability.sh $(BUILD)

# The libFuzzer targets, built with clang++ in build-fuzz and run for
# FUZZ_SECONDS each; fails on any crash. Only this target needs clang.
FUZZ_SECONDS ?= 60
fuzz:
	sh scripts/install-deps.sh clang libclang-rt-14-dev
	FUZZ_SECONDS=$(FUZZ_SECONDS) sh scripts/fuzz.sh build-fuzz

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD) $(BENCH_BUILD) build-fuzz
