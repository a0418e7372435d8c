# Wraps CMake: `make` builds the programs into build/, `make run` opens the window on a demo
# folder with the highscore list beside it, `make test` runs every test, `make bench` measures
# start-up, `make bench-server` the highscore list, `make fuzz` fuzzes every reader, `make
# package` builds the Debian packages. Each first installs the Debian packages that it needs and
# that are missing, and only those. In CI (CI set), `make test` also runs every test once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer.

BUILD ?= build
CMAKE_FLAGS ?=
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# What each command needs from Debian. The highscore list builds on libmicrohttpd, SQLite and
# libpqxx; its tests talk HTTP through libcurl, run PostgreSQL in a throwaway cluster
# (pg_virtualenv) and read the page in Chromium.
BUILD_PACKAGES := cmake ninja-build g++ qt6-base-dev qt6-translations-l10n \
                  pkg-config libmicrohttpd-dev libsqlite3-dev libpqxx-dev
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev python3 xvfb xauth xdotool openbox fonts-dejavu-core \
                 libcurl4-openssl-dev postgresql chromium
FUZZ_PACKAGES := cmake ninja-build clang libclang-rt-dev
BENCH_PACKAGES := $(BUILD_PACKAGES) libx11-dev xvfb xauth
BENCH_SERVER_PACKAGES := $(BUILD_PACKAGES) libcurl4-openssl-dev postgresql
PACKAGE_PACKAGES := $(BUILD_PACKAGES) dpkg-dev file
PACKAGE_TEST_PACKAGES := $(PACKAGE_PACKAGES) lintian python3 xvfb xauth xdotool openbox fonts-dejavu-core
WINDOWS_PACKAGES := cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 python3
WINDOWS_TEST_PACKAGES := $(WINDOWS_PACKAGES) googletest wine wine64 xvfb xauth xdotool openbox \
                         imagemagick

# The programs `make` and `make run` build; the tests come with `make test`.
PROGRAMS := vandrel vandrel-files vandrel-highscores

# Installs whichever of the given packages are missing.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

.PHONY: all deps test-deps build build-tests test test-sanitized run bench bench-server fuzz \
        package test-package windows test-windows clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES))

test-deps:
	$(call install_missing,$(TEST_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DVANDREL_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target $(PROGRAMS)

build-tests: test-deps
	cmake -S . -B $(BUILD) -G Ninja -DVANDREL_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: build-tests
	ctest --test-dir $(BUILD) --output-on-failure
ifneq ($(CI),)
	$(MAKE) test-sanitized
endif

# Every test once more, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run. Leaks inside system libraries are listed in tests/sanitizer/lsan.supp.
SANITIZE_BUILD ?= build-asan
test-sanitized: test-deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVANDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD)
	ASAN_OPTIONS=detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir $(SANITIZE_BUILD) --output-on-failure

# The window needs a screen: say so before spending a build on it.
run:
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  tools/run-demo.sh --explain-display; exit 1; \
	fi
	$(MAKE) build
	tools/run-demo.sh $(BUILD)

# Start-up time and memory of the window against a bare Qt window (not part of `make test`).
BENCH_RUNS ?= 30
bench:
	$(call install_missing,$(BENCH_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja -DVANDREL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target $(PROGRAMS) startup_bench startup_floor
	rm -rf $(BUILD)/bench/demo && mkdir -p $(BUILD)/bench/demo
	$(BUILD)/bin/vandrel-files init --force $(BUILD)/bench/demo >/dev/null
	$(BUILD)/bin/vandrel-files set-list http://127.0.0.1:9/highscore?eintrag= $(BUILD)/bench/demo >/dev/null
	$(BUILD)/bin/vandrel-files set-result 250 3 $(BUILD)/bench/demo >/dev/null
	xvfb-run -a -s "-screen 0 1024x768x24" $(BUILD)/bench/startup_bench \
	    $(abspath $(BUILD))/bin/vandrel $(abspath $(BUILD))/bench/startup_floor $(BUILD)/bench/demo $(BENCH_RUNS)

# Submissions per second and latency of the highscore list on SQLite and PostgreSQL (a throwaway
# cluster) against the same library's bare handler; rows counted afterwards (not part of `make test`).
BENCH_SECONDS ?= 5
BENCH_CLIENTS ?= 128
BENCH_ROUNDS ?= 3
bench-server:
	$(call install_missing,$(BENCH_SERVER_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja -DVANDREL_BENCH_SERVER=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target highscores_bench
	pg_virtualenv -t env VANDREL_BENCH_POSTGRESQL=postgresql:// \
	    $(BUILD)/bench/highscores_bench $(BENCH_SECONDS) $(BENCH_CLIENTS) $(BENCH_ROUNDS)

# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on every reader, each for
# FUZZ_SECONDS; the committed seeds in fuzz/corpus/ start each run, findings stay in build-fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS := cipher settings_reader highscore_reader submission_decoder
fuzz:
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVANDREL_FUZZ=ON
	cmake --build $(FUZZ_BUILD)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	      -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- \
	      $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	    || { tail -n 60 $(FUZZ_BUILD)/$$t.log; echo "fuzzing $$t failed"; exit 1; }; \
	  grep -h -e 'stat::number_of_executed_units' -e 'stat::peak_rss_mb' $(FUZZ_BUILD)/$$t.log; \
	done

# The Debian package, from a release build configured for /usr; lands in build-package/.
PACKAGE_BUILD ?= build-package
package:
	$(call install_missing,$(PACKAGE_PACKAGES))
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	    -DVANDREL_TESTS=OFF
	rm -f $(PACKAGE_BUILD)/vandrel_*.deb
	cmake --build $(PACKAGE_BUILD) --target package

# The package unpacked and used: lintian finds no error, and the unpacked program submits a score.
test-package: package
	$(call install_missing,$(PACKAGE_TEST_PACKAGES))
	xvfb-run -a -s "-screen 0 1024x768x24" python3 tests/app/package_test.py $(PACKAGE_BUILD)

# Windows: vandrel.exe and vandrel-files.exe cross-built with MinGW-w64 into build-windows/; their
# tests (GoogleTest built from Debian's sources) and an end-to-end test run under Wine in Xvfb.
WINDOWS_BUILD ?= build-windows
WINDOWS_FLAGS := -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
windows:
	$(call install_missing,$(WINDOWS_PACKAGES))
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja $(WINDOWS_FLAGS) -DVANDREL_TESTS=OFF
	cmake --build $(WINDOWS_BUILD) --target $(PROGRAMS)

test-windows:
	$(call install_missing,$(WINDOWS_TEST_PACKAGES))
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja $(WINDOWS_FLAGS) -DVANDREL_TESTS=ON
	cmake --build $(WINDOWS_BUILD)
	xvfb-run -a -s "-screen 0 1024x768x24" tests/windows/run-tests.sh $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(WINDOWS_BUILD)
