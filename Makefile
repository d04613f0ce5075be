# Entry points: `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DRIVELANT_WERROR=ON
endif

.PHONY: all setup configure build test test-sanitize demo bench fuzz fuzz-smoke clean \
  install-gstreamer

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again with address and undefined-behaviour sanitizers (own build folder);
# the first report of either ends the test that made it. Warnings are make test's business:
# GCC's sanitizer instrumentation brings false -Wstringop-overflow warnings of its own.
# GStreamer scans plugins in-process here: its scanner helper cannot load a sanitized plugin.
SANITIZE_BUILD ?= build-sanitize
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DRIVELANT_SANITIZE=ON -DRIVELANT_BENCH=OFF \
	  $(CMAKE_FLAGS) -DRIVELANT_WERROR=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=$${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1} \
	  UBSAN_OPTIONS=$${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
	  LSAN_OPTIONS=$${LSAN_OPTIONS:-suppressions=$(CURDIR)/scripts/lsan.supp} \
	  GST_REGISTRY_FORK=no \
	  ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# Fuzz targets in their own clang build (build-fuzz); FUZZ_SECONDS per target, default 60.
fuzz:
	@bash scripts/setup.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The GStreamer plugin and the decoder module it loads, for the current user. Uninstalling is
# deleting the two files.
GST_USER_PLUGINS ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/gstreamer-1.0/plugins
install-gstreamer: build
	@install -d "$(GST_USER_PLUGINS)"
	@install -m 755 $(BUILD)/bin/libgstrivelant.so $(BUILD)/bin/tolvane.so "$(GST_USER_PLUGINS)/"
	@echo "installed libgstrivelant.so and tolvane.so in $(GST_USER_PLUGINS)"

# Every fuzz target for FUZZ_SMOKE_SECONDS (default 60) from the checked-in corpus in fuzz/corpus/;
# a finding fails and prints its reproducer.
fuzz-smoke:
	@bash scripts/setup.sh fuzz
	@FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh smoke $(FUZZ_SMOKE_SECONDS)

clean:
	rm -rf $(BUILD)
