# Entry points: `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DRIVELANT_WERROR=ON
endif

.PHONY: all setup configure build test test-sanitize test-switch demo bench fuzz fuzz-smoke clean \
  install-gstreamer install uninstall package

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
# Its tests unwind fully at every allocation, so that leaks inside GLib and GStreamer (which
# scripts/lsan.supp leaves out) are told apart from ours. The window tests, which type into
# windows and wait for them, run on their own: slowed by the sanitizers and sharing the CPU
# with the rest, a window could miss their time limits.
SANITIZE_BUILD ?= build-sanitize
ASAN_DEFAULT = detect_leaks=1:halt_on_error=1
SANITIZE_ENV = ASAN_OPTIONS=$${ASAN_OPTIONS:-$(ASAN_DEFAULT)} \
  UBSAN_OPTIONS=$${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  LSAN_OPTIONS=$${LSAN_OPTIONS:-suppressions=$(CURDIR)/scripts/lsan.supp} \
  GST_REGISTRY_FORK=no
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DRIVELANT_SANITIZE=ON -DRIVELANT_BENCH=OFF \
	  $(CMAKE_FLAGS) -DRIVELANT_WERROR=OFF >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) -LE '^(gst|gui)$$'
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -L '^gui$$'
	@cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ASAN_OPTIONS=$${ASAN_OPTIONS:-$(ASAN_DEFAULT)}:fast_unwind_on_malloc=0 \
	  ctest --output-on-failure -j $(JOBS) -L '^gst$$'

# The CPU tests on the portable switch dispatch of the instruction loops (the default build
# dispatches with computed goto where the compiler has it).
SWITCH_BUILD ?= build-switch
test-switch: setup
	@cmake -S . -B $(SWITCH_BUILD) -G Ninja -DRIVELANT_SWITCH_DISPATCH=ON -DRIVELANT_BENCH=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SWITCH_BUILD) -j $(JOBS) --target test_cpu
	@cd $(SWITCH_BUILD) && ctest --output-on-failure -j $(JOBS) -L '^cpu$$'

demo: build
	@bash scripts/demo.sh $(BUILD)

bench: build
	@bash scripts/bench.sh $(BUILD)

# Fuzz targets in their own clang build (build-fuzz); FUZZ_SECONDS per target, default 60.
fuzz:
	@bash scripts/setup.sh fuzz
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The GStreamer plugin for the current user: libgstrivelant.so in the user's plugin directory,
# librivelant.so.1 and the decoder module (in rivelant/) beside that directory, where the
# plugin and the library look for them. Uninstalling is deleting those files.
GST_USER_DIR ?= $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/gstreamer-1.0
install-gstreamer: build
	@install -d "$(GST_USER_DIR)/plugins" "$(GST_USER_DIR)/rivelant"
	@install -m 755 $(BUILD)/bin/libgstrivelant.so "$(GST_USER_DIR)/plugins/"
	@install -m 755 $(BUILD)/bin/librivelant.so.1 "$(GST_USER_DIR)/"
	@install -m 755 $(BUILD)/bin/tolvane.so $(BUILD)/bin/tolvane_gtk.so "$(GST_USER_DIR)/rivelant/"
	@echo "installed plugins/libgstrivelant.so, librivelant.so.1 and rivelant/ in $(GST_USER_DIR)"

# Everything into PREFIX (default /usr/local), under DESTDIR when given: the player, the
# decoder module, librivelant, its header and pkg-config file, the GStreamer plugin, the demo
# album, the MIME types, the desktop entry and icon, the man page and bash completion.
# make uninstall (with the same DESTDIR) removes what the last make install of this build put
# there.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && [ -w "$(PREFIX)/share/mime" ]; then \
	  update-mime-database "$(PREFIX)/share/mime" 2>/dev/null || true; \
	  update-desktop-database "$(PREFIX)/share/applications" 2>/dev/null || true; \
	  ldconfig 2>/dev/null || true; fi

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "uninstall: nothing installed from $(BUILD)"; exit 1; }
	@sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f --
	@for f in $$(grep -E '/rivelant/(tolvane\.so|album/songs\.txt)$$' $(BUILD)/install_manifest.txt); do \
	  d="$(DESTDIR)$$(dirname "$$f")"; rmdir "$$d" 2>/dev/null || true; \
	  case $$d in */share/rivelant/album) rmdir "$$(dirname "$$d")" 2>/dev/null || true;; esac; done
	@echo "removed the $$(wc -l < $(BUILD)/install_manifest.txt) files of $(BUILD)/install_manifest.txt"
	@rm -f $(BUILD)/install_manifest.txt

# A Debian package of the same files under /usr: build/package/rivelant_VERSION_ARCH.deb.
package: build
	@cd $(BUILD) && cpack -G DEB >/dev/null && ls package/*.deb

# Every fuzz target for FUZZ_SMOKE_SECONDS (default 60) from the checked-in corpus in fuzz/corpus/;
# a finding fails and prints its reproducer.
fuzz-smoke:
	@bash scripts/setup.sh fuzz
	@FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh smoke $(FUZZ_SMOKE_SECONDS)

clean:
	rm -rf $(BUILD)
