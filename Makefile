# Wraps CMake: `make` builds into build/, `make test` runs every test, `make run` opens the
# window on a demo folder. Each first installs the Debian packages that are missing.

BUILD ?= build
CMAKE_FLAGS ?=
PACKAGES := cmake ninja-build g++ libgtest-dev qt6-base-dev python3 xvfb xauth xdotool openbox \
            fonts-dejavu-core
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all deps build test run clean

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

clean:
	rm -rf $(BUILD)
