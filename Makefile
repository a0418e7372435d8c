# Wraps CMake: `make` builds into build/, `make test` runs every test, `make run` opens the
# window on a demo folder. Each first installs the Debian packages that are missing.

BUILD ?= build
CMAKE_FLAGS ?=
PACKAGES := cmake ninja-build g++ libgtest-dev qt6-base-dev python3 xvfb xauth xdotool openbox \
            fonts-dejavu-core libx11-dev
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps build test run bench clean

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

test: build
	ctest --test-dir $(BUILD) --output-on-failure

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

clean:
	rm -rf $(BUILD)
