# The front door to the CMake presets (CMakePresets.json): `make` builds the programs into build/,
# `make run` opens the window on a demo folder with the highscore list beside it, `make test` runs
# every test, `make check` the in-process ones in seconds, `make bench` measures
# start-up, `make bench-server` the highscore list, `make fuzz` fuzzes every reader, `make
# package` builds the Debian packages; `make windows`, `make windows-package`, `make test-windows`
# and `make bench-windows` do the same for the Windows programs. Each first installs the Debian packages that it needs and
# that are missing, and only those. In CI (CI set), `make test` also runs every test once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer.

# Each configuration is a preset with a build folder of its own, so that no command reconfigures
# another's options: the programs in build/, the tests in build-tests/, the benchmarks in
# build-bench/ and build-bench-server/, the Windows programs and their zip in build-windows/, their
# tests in build-windows-tests/ and their benchmark in build-windows-bench/. The same commands work
# without make: `cmake --preset tests && cmake --build --preset tests && ctest --preset tests`.
# With CI set, every preset makes warnings errors.
BUILD := build
TEST_BUILD := build-tests
CMAKE_FLAGS ?=
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# What each command needs from Debian. The window's network module sends through libcurl; the
# highscore list builds on libmicrohttpd, SQLite and libpqxx; its tests talk HTTP through libcurl,
# run PostgreSQL in a throwaway cluster (pg_virtualenv) and read the page in Chromium; the window's
# end-to-end test reads what a screen reader is told through AT-SPI, on a D-Bus session of its own,
# and measures drawn text on screenshots taken with ImageMagick.
BUILD_PACKAGES := cmake ninja-build g++ qt6-base-dev qt6-translations-l10n \
                  pkg-config libmicrohttpd-dev libsqlite3-dev libpqxx-dev libcurl4-openssl-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev python3 xvfb xauth xdotool openbox fonts-dejavu-core \
                 libcurl4-openssl-dev postgresql chromium prometheus tzdata \
                 dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 imagemagick
FUZZ_PACKAGES := cmake ninja-build clang libclang-rt-dev
BENCH_PACKAGES := $(BUILD_PACKAGES) libx11-dev xvfb xauth
BENCH_SERVER_PACKAGES := $(BUILD_PACKAGES) libcurl4-openssl-dev postgresql
PACKAGE_PACKAGES := $(BUILD_PACKAGES) dpkg-dev file
PACKAGE_TEST_PACKAGES := $(PACKAGE_PACKAGES) lintian desktop-file-utils systemd python3 xvfb xauth xdotool \
                         openbox fonts-dejavu-core piuparts debootstrap debian-archive-keyring util-linux
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-i686-posix binutils-mingw-w64-i686 python3
# The programs are 32-bit: Wine runs them with its 32-bit half, wine32 of the i386 architecture.
WINDOWS_TEST_PACKAGES := $(WINDOWS_PACKAGES) googletest wine wine64 wine32:i386 xvfb xauth xdotool \
                         openbox imagemagick

# The programs `make` and `make run` build; the tests come with `make test`.
PROGRAMS := vandrel vandrel-files vandrel-highscores

# Installs whichever of the given packages are missing; a package of another architecture
# ("wine32:i386") first adds that architecture to dpkg.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  for arch in $$(printf '%s\n' $$missing | sed -n 's/^[^:]*://p' | sort -u); do \
	    [ "$$arch" = "$$(dpkg --print-architecture)" ] || \
	    dpkg --print-foreign-architectures | grep -qx "$$arch" || \
	    $(SUDO) dpkg --add-architecture "$$arch" || exit 1; \
	  done; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

.PHONY: all deps test-deps build build-tests test check test-sanitized run bench bench-server fuzz \
        package test-package windows test-windows bench-windows windows-package clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES))

test-deps:
	$(call install_missing,$(TEST_PACKAGES))

build: deps
	cmake --preset programs $(CMAKE_FLAGS)
	cmake --build --preset programs

build-tests: test-deps
	cmake --preset tests $(CMAKE_FLAGS)
	cmake --build --preset tests

test: build-tests
	ctest --preset tests
ifneq ($(CI),)
	$(MAKE) test-sanitized
endif

# The quick inner loop: the in-process tests (label `unit`), no screen and no database cluster.
check: build-tests
	ctest --preset unit

# Every test once more, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run. Leaks inside system libraries are listed in tests/sanitizer/lsan.supp.
SANITIZE_BUILD := build-asan
test-sanitized: test-deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The window needs a screen: say so before spending a build on it.
run:
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  tools/run-demo.sh --explain-display; exit 1; \
	fi
	$(MAKE) build
	tools/run-demo.sh $(BUILD)

# Start-up time and memory of the window against a bare Qt window (not part of `make test`).
BENCH_RUNS ?= 100
BENCH_BUILD := build-bench
bench:
	$(call install_missing,$(BENCH_PACKAGES))
	cmake --preset bench $(CMAKE_FLAGS)
	cmake --build --preset bench
	rm -rf $(BENCH_BUILD)/bench/demo && mkdir -p $(BENCH_BUILD)/bench/demo
	$(BENCH_BUILD)/bin/vandrel-files init --force $(BENCH_BUILD)/bench/demo >/dev/null
	$(BENCH_BUILD)/bin/vandrel-files set-list http://127.0.0.1:9/highscore?eintrag= $(BENCH_BUILD)/bench/demo >/dev/null
	$(BENCH_BUILD)/bin/vandrel-files set-result 250 3 $(BENCH_BUILD)/bench/demo >/dev/null
	xvfb-run -a -s "-screen 0 1024x768x24" $(BENCH_BUILD)/bench/startup_bench \
	    $(abspath $(BENCH_BUILD))/bin/vandrel $(abspath $(BENCH_BUILD))/bench/startup_floor \
	    $(BENCH_BUILD)/bench/demo $(BENCH_RUNS)

# Submissions per second and latency of the highscore list on SQLite and PostgreSQL (a throwaway
# cluster) against the same library's bare handler; rows counted afterwards (not part of `make test`).
BENCH_SECONDS ?= 5
BENCH_CLIENTS ?= 128
BENCH_ROUNDS ?= 3
BENCH_SERVER_BUILD := build-bench-server
# The length of the list that the reads are measured on.
BENCH_READ_ENTRIES ?= 1000000
bench-server:
	$(call install_missing,$(BENCH_SERVER_PACKAGES))
	cmake --preset bench-server $(CMAKE_FLAGS)
	cmake --build --preset bench-server
	pg_virtualenv -t env VANDREL_BENCH_POSTGRESQL=postgresql:// \
	    VANDREL_BENCH_READ_ENTRIES=$(BENCH_READ_ENTRIES) \
	    $(BENCH_SERVER_BUILD)/bench/highscores_bench $(BENCH_SECONDS) $(BENCH_CLIENTS) $(BENCH_ROUNDS)

# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on every reader, each for
# FUZZ_SECONDS; the committed seeds in fuzz/corpus/ start each run, findings stay in build-fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build-fuzz
FUZZ_TARGETS := cipher settings_reader highscore_reader submission_decoder
fuzz:
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake --preset fuzz
	cmake --build --preset fuzz
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	      $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	    || { tail -n 60 $(FUZZ_BUILD)/$$t.log; echo "fuzzing $$t failed"; exit 1; }; \
	  grep -h -e 'stat::number_of_executed_units' -e 'stat::peak_rss_mb' $(FUZZ_BUILD)/$$t.log; \
	done

# The Debian package, from a release build configured for /usr; lands in build-package/. It is
# compiled and linked with the hardening flags that dpkg-buildflags gives Debian's own packages
# (fortified functions, stack protector, relocations read-only and bound at start).
PACKAGE_BUILD := build-package
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package:
	$(call install_missing,$(PACKAGE_PACKAGES))
	cmake --preset package \
	    -DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) CPPFLAGS) $$($(BUILDFLAGS) CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" \
	    -DCMAKE_SHARED_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)" \
	    -DCMAKE_MODULE_LINKER_FLAGS="$$($(BUILDFLAGS) LDFLAGS)"
	rm -f $(PACKAGE_BUILD)/vandrel_*.deb
	cmake --build --preset package

# The package unpacked and used: lintian finds no error, the example menu entry passes
# desktop-file-validate, the unpacked program submits a score, the unit and the maintainer scripts
# do what they should; then piuparts installs, purges and installs again each package in a minimal
# Debian chroot (as root; its base is kept in $(PACKAGE_BUILD)/piuparts/).
test-package: package
	$(call install_missing,$(PACKAGE_TEST_PACKAGES))
	xvfb-run -a -s "-screen 0 1024x768x24" python3 tests/app/package_test.py $(PACKAGE_BUILD)
	$(SUDO) python3 tests/app/piuparts_test.py $(PACKAGE_BUILD)

# Windows: vandrel.exe and vandrel-files.exe cross-built with MinGW-w64 for 32-bit x86 into
# build-windows/; their tests (GoogleTest built from Debian's sources) and an end-to-end test of
# the very programs that ship run under Wine in Xvfb, from build-windows-tests/.
WINDOWS_BUILD := build-windows
WINDOWS_TEST_BUILD := build-windows-tests
WINDOWS_BENCH_BUILD := build-windows-bench
windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
	cmake --preset windows
	cmake --build --preset windows

# The players' download: build-windows/vandrel-<version>-windows.zip.
windows-package: windows
	cmake --build --preset windows-package

# The tests run the programs of build-windows/ as they ship, from the zip, built first.
test-windows: windows-package
	$(call install_missing,$(WINDOWS_TEST_PACKAGES))
	cmake --preset windows-tests
	cmake --build --preset windows-tests
	xvfb-run -a -s "-screen 0 1024x768x24" tests/windows/run-tests.sh $(WINDOWS_TEST_BUILD)

# Start-up time and memory of the shipped vandrel.exe against a bare Win32 window with the same
# controls and manifest, both under Wine with its server kept running (not part of any test).
bench-windows: windows
	$(call install_missing,$(BENCH_PACKAGES) $(WINDOWS_TEST_PACKAGES))
	cmake --preset bench $(CMAKE_FLAGS)
	cmake --build --preset bench --target vandrel-files startup_bench
	cmake --preset windows-bench
	cmake --build --preset windows-bench
	rm -rf $(WINDOWS_BENCH_BUILD)/demo && mkdir -p $(WINDOWS_BENCH_BUILD)/demo
	$(BENCH_BUILD)/bin/vandrel-files init --force $(WINDOWS_BENCH_BUILD)/demo >/dev/null
	$(BENCH_BUILD)/bin/vandrel-files set-list http://127.0.0.1:9/highscore?eintrag= $(WINDOWS_BENCH_BUILD)/demo >/dev/null
	$(BENCH_BUILD)/bin/vandrel-files set-result 250 3 $(WINDOWS_BENCH_BUILD)/demo >/dev/null
	xvfb-run -a -s "-screen 0 1024x768x24" bench/run-windows.sh $(abspath $(BENCH_BUILD))/bench/startup_bench \
	    $(abspath $(WINDOWS_BUILD))/vandrel.exe $(abspath $(WINDOWS_BENCH_BUILD))/bench/startup_floor.exe \
	    $(abspath $(WINDOWS_BENCH_BUILD))/demo $(abspath $(WINDOWS_BENCH_BUILD))/wineprefix $(BENCH_RUNS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(BENCH_BUILD) \
	    $(BENCH_SERVER_BUILD) $(WINDOWS_BUILD) $(WINDOWS_TEST_BUILD) $(WINDOWS_BENCH_BUILD)
