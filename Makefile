# The two set-up commands: `make demo` and `make check` (on a machine without
# make: scripts/setup-demo.sh and scripts/setup-check.sh). Both install what
# is missing first.
BUILD         ?= build
ASAN_BUILD    ?= build-asan
RELEASE_BUILD ?= build-release
JOBS          ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS    ?=
PREFIX        ?= /usr/local
DEB_BUILD     ?= build-deb

# Quiet by default: no directory lines from the make that CMake runs, no
# configure chatter, no progress lines; warnings and errors still show.
# `make V=1 ...` shows everything.
V ?=
ifeq ($(V),)
MAKEFLAGS   += --no-print-directory
CMAKE_QUIET := --log-level=WARNING -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF
QUIET_OUT   := >/dev/null
else
CMAKE_QUIET := -DCMAKE_RULE_MESSAGES=ON -DCMAKE_TARGET_MESSAGES=ON
QUIET_OUT   :=
endif
CONFIGURE = cmake $(CMAKE_QUIET)

.PHONY: all deps build check demo install uninstall deb reliability fuzz bench clean

all: build

deps:
	@sh scripts/install-deps.sh

build: deps
	@$(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) $(QUIET_OUT)
	@cmake --build $(BUILD) -j $(JOBS)

# From scratch: a warnings-as-errors build and a sanitizer build, each running
# every test; then the plain Release build that a packager makes (default
# options, -O3), whose tests run too and whose compiler must stay silent.
# p7zip-full: the conversions are checked to give the same member times
# under 7z as under the other back-ends.
check: deps
	@sh scripts/install-deps.sh p7zip-full
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD)
	$(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPACKRAT_WERROR=ON $(CMAKE_ARGS) $(QUIET_OUT)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(CONFIGURE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPACKRAT_WERROR=ON -DPACKRAT_SANITIZE=ON $(CMAKE_ARGS) $(QUIET_OUT)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	$(CONFIGURE) -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) $(QUIET_OUT)
	cmake --build $(RELEASE_BUILD) -j $(JOBS) 2>$(RELEASE_BUILD)/stderr.log; \
	  status=$$?; cat $(RELEASE_BUILD)/stderr.log >&2; [ $$status -eq 0 ] || exit $$status; \
	  ! grep -q 'warning:' $(RELEASE_BUILD)/stderr.log || { echo "the Release build gave warnings (above)" >&2; exit 1; }
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@sh scripts/demo.sh $(BUILD)

# Installs stripped binaries into $(PREFIX) (and $(DESTDIR), when set): bin/,
# libexec/packrat/, share/man/man1/, share/doc/packrat/. The build's
# install_manifest.txt then lists every path installed, and `make uninstall`
# removes exactly those (and the project's own directories, when emptied).
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Give it the install's DESTDIR, if that had one.
uninstall:
	@[ -f $(BUILD)/packrat_uninstall.cmake ] || { echo "no build in '$(BUILD)' to uninstall from" >&2; exit 1; }
	@cmake -P $(BUILD)/packrat_uninstall.cmake

# The Debian package, from a build of its own without the tests, with the
# compiler and linker flags that Debian's packages are built with (every
# hardening feature on); the binaries are stripped. file: cpack reads the
# binaries' library needs through dpkg-shlibdeps only after `file` has told it
# which files are programs, and stops without it (a minimal Debian lacks it).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb: deps
	@sh scripts/install-deps.sh dpkg-dev file
	@$(CONFIGURE) -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=None -DPACKRAT_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" $(CMAKE_ARGS) $(QUIET_OUT)
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@cd $(DEB_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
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
BENCH_BUILD ?= build-bench
bench:
	sh scripts/install-deps.sh hyperfine atool patool p7zip-full time strace
	$(CONFIGURE) -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPACKRAT_BENCH=ON -DPACKRAT_TESTS=OFF $(CMAKE_ARGS) $(QUIET_OUT)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	sh bench/run_all.sh $(BENCH_BUILD) docs/benchmarks.md

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(DEB_BUILD) $(BENCH_BUILD) build-fuzz
