# Wraps CMake: `make` builds into build/, `make test` runs every test, `make run` opens the
# window on a demo folder, `make bench` measures start-up, `make bench-server` the highscore
# list, `make fuzz` fuzzes every reader.
# Each first installs the Debian packages that are missing. In CI (CI set), `make test` also
# runs every test once more built with AddressSanitizer and UndefinedBehaviorSanitizer.

BUILD ?= build
CMAKE_FLAGS ?=
# The highscore list service builds on these; its tests and the tests' HTTP client need curl.
SERVER_PACKAGES := pkg-config libmicrohttpd-dev libsqlite3-dev libpqxx-dev libcurl4-openssl-dev
# Its tests run PostgreSQL in a throwaway cluster (pg_virtualenv) and read the page in Chromium.
SERVER_TEST_PACKAGES := postgresql chromium
PACKAGES := cmake ninja-build g++ libgtest-dev qt6-base-dev python3 procps xvfb xauth xdotool openbox \
            fonts-dejavu-core libx11-dev clang libclang-rt-14-dev $(SERVER_PACKAGES)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps build test test-sanitized run bench bench-server fuzz clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: PACKAGES += $(SERVER_TEST_PACKAGES)
test: build
	ctest --test-dir $(BUILD) --output-on-failure
ifneq ($(CI),)
	$(MAKE) test-sanitized
endif

# Every test once more, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# fails the run. Leaks inside system libraries are listed in tests/sanitizer/lsan.supp.
SANITIZE_BUILD ?= build-asan
test-sanitized: PACKAGES += $(SERVER_TEST_PACKAGES)
test-sanitized: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVANDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD)
	ASAN_OPTIONS=detect_leaks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir $(SANITIZE_BUILD) --output-on-failure

run: build
	tools/run-demo.sh $(BUILD)

# Start-up time and memory of the window against a bare Qt window (not part of `make test`).
BENCH_RUNS ?= 30
bench: build
	cmake --build $(BUILD) --target startup_bench startup_floor
	rm -rf $(BUILD)/bench/demo && mkdir -p $(BUILD)/bench/demo
	$(BUILD)/vandrel-files init --force $(BUILD)/bench/demo >/dev/null
	$(BUILD)/vandrel-files set-list http://127.0.0.1:9/highscore?eintrag= $(BUILD)/bench/demo >/dev/null
	$(BUILD)/vandrel-files set-result 250 3 $(BUILD)/bench/demo >/dev/null
	xvfb-run -a -s "-screen 0 1024x768x24" $(BUILD)/bench/startup_bench \
	    $(abspath $(BUILD))/vandrel $(abspath $(BUILD))/bench/startup_floor $(BUILD)/bench/demo $(BENCH_RUNS)

# Submissions per second and latency of the highscore list on SQLite and PostgreSQL (a throwaway
# cluster) against the same library's bare handler; rows counted afterwards (not part of `make test`).
BENCH_SECONDS ?= 5
BENCH_CLIENTS ?= 128
BENCH_ROUNDS ?= 3
bench-server: PACKAGES += postgresql
bench-server: build
	cmake --build $(BUILD) --target highscores_bench
	pg_virtualenv env VANDREL_BENCH_POSTGRESQL=postgresql:// \
	    $(BUILD)/bench/highscores_bench $(BENCH_SECONDS) $(BENCH_CLIENTS) $(BENCH_ROUNDS)

# libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on every reader, each for
# FUZZ_SECONDS; the committed seeds in fuzz/corpus/ start each run, findings stay in build-fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS := cipher settings_reader highscore_reader submission_decoder
fuzz: deps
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

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
