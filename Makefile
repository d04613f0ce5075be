# Entry points: `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DRIVELANT_WERROR=ON
endif

.PHONY: all setup configure build test demo bench fuzz clean install-gstreamer

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# Fuzz targets in their own clang build (build-fuzz); FUZZ_SECONDS per target, default 60.
fuzz: setup
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The GStreamer plugin and the decoder module it loads, for the current user. Uninstalling is
# deleting the two files.
GST_USER_PLUGINS ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/gstreamer-1.0/plugins
install-gstreamer: build
	@install -d "$(GST_USER_PLUGINS)"
	@install -m 755 $(BUILD)/bin/libgstrivelant.so $(BUILD)/bin/tolvane.so "$(GST_USER_PLUGINS)/"
	@echo "installed libgstrivelant.so and tolvane.so in $(GST_USER_PLUGINS)"

clean:
	rm -rf $(BUILD)
