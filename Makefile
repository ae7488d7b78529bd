# One entry point for a fresh machine: every target installs what it needs first.
#   make deps             install the Debian packages listed under deps/
#   make test             sanitizer build (ASan + UBSan) and every test
#   make run ARGS="..."   release build of the simulator alone, then run vanesim with ARGS
#   make bench            release build of the benchmarks, then run them
#   make fuzz             clang build of the fuzz targets, each fuzzed for FUZZ_SECONDS (60),
#                         FUZZ_JOBS (1) at a time
#   make fuzz-regress     every fuzz target over its seeds and kept crash inputs (CI runs it)
#   make fonts            the TTF fonts of Debian's font packages, copied into data/Fonts
#   make sounds           the avionics units' words in data/Sounds (mk-viii by Flite, tcas by
#                         espeak-ng; the builds make them too)
#   make scenery          the project's terrain in data/Scenery, converted from public
#                         elevation and shoreline data when an input changed (tools/terrain/README.md)

SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_COMMON := -G Ninja -DVANESIM_DATA_DIR=$(CURDIR)/data
CTEST_FLAGS ?= --output-on-failure -j$(JOBS) --timeout 600

# ccache (when installed) shares compiled objects between checkouts of the tree: paths are
# taken relative to the checkout, so a fresh clone in another folder reuses them.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

PACKAGES := $(sort $(shell cat deps/*.txt 2>/dev/null | sed -e 's/\#.*//'))
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps test run bench release asan clean fuzz fuzz-regress scenery fonts sounds

deps:
	@missing=$$(dpkg-query -W -f='$${Package} $${Status}\n' $(PACKAGES) 2>/dev/null \
	    | awk '$$NF == "installed" {print $$1}' | sort > /tmp/vanesim-installed.$$$$; \
	  for p in $(PACKAGES); do grep -qx "$$p" /tmp/vanesim-installed.$$$$ || echo $$p; done; \
	  rm -f /tmp/vanesim-installed.$$$$); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

# Configured once: the packages are checked first (order-only, so the check never makes the
# build folder out of date); later changes to the CMake files reconfigure through ninja.
$(BUILD)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD)/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DVANESIM_SANITIZE=ON

$(BUILD)/release/build.ninja: | deps
	cmake -S . -B $(BUILD)/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DVANESIM_BENCH=ON

asan: $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j$(JOBS)

release: $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j$(JOBS)

test: asan fonts
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)/asan $(CTEST_FLAGS)

run: $(BUILD)/release/build.ninja scenery fonts
	cmake --build $(BUILD)/release -j$(JOBS) --target vanesim mk_viii_sounds
	$(BUILD)/release/src/Main/vanesim $(ARGS)

bench: release scenery
	cmake --build $(BUILD)/release --target run_benchmarks

fuzz: deps
	BUILD=$(BUILD) JOBS=$(JOBS) FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) \
	  fuzz/run.sh fuzz $(FUZZ_TARGETS)

fuzz-regress: deps
	BUILD=$(BUILD) JOBS=$(JOBS) fuzz/run.sh regress

# The fonts canvases draw with come from Debian's packages at build time (deps/canvas.txt);
# the copied TTFs are not kept in git.
FONT_DIRS := /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/liberation
fonts: | deps
	mkdir -p data/Fonts
	for d in $(FONT_DIRS); do cp -u $$d/*.ttf data/Fonts/; done

sounds: | deps
	python3 tools/make_callouts.py data/Sounds/mk-viii
	python3 tools/make_callouts.py --tcas data/Sounds/tcas/female

# The terrain: the 3" grid around K18I and the 2' land and sea grid around CYVR (Debian's
# python-matplotlib-data), as ESRI ASCII grids, then meshed into tiles; CYVR's land and sea
# follow GSHHG's full shoreline (gmt-gshhg-full).
NPZ_DIR := /usr/share/matplotlib/mpl-data/sample_data
SHORELINE := /usr/share/gmt-gshhg/binned_GSHHS_f.nc
SCENERY_INPUTS := $(NPZ_DIR)/jacksboro_fault_dem.npz $(NPZ_DIR)/topobathy.npz $(SHORELINE) tools/dem_from_npz.py \
    tools/sources/ourairports/runways.csv.gz tools/make_groundnets.py \
    $(wildcard tools/terrain/*.cpp tools/terrain/*.hpp keelson/io/ks_binobj/*.cpp keelson/io/ks_binobj/*.hpp)
scenery: data/Scenery/.converted

# The public inputs come with the packages (make deps).
$(NPZ_DIR)/jacksboro_fault_dem.npz $(NPZ_DIR)/topobathy.npz $(SHORELINE): | deps
	@test -f $@ || { echo "$@ is missing: its package is in deps/"; exit 1; }

data/Scenery/.converted: $(SCENERY_INPUTS) | $(BUILD)/release/build.ninja
	cmake --build $(BUILD)/release -j$(JOBS) --target vanesim-terrain
	mkdir -p $(BUILD)/scenery
	/usr/bin/python3 tools/dem_from_npz.py jacksboro $(NPZ_DIR)/jacksboro_fault_dem.npz $(BUILD)/scenery/k18i.asc
	/usr/bin/python3 tools/dem_from_npz.py topobathy $(NPZ_DIR)/topobathy.npz $(BUILD)/scenery/cyvr.asc
	$(BUILD)/release/tools/terrain/vanesim-terrain --dem $(BUILD)/scenery/k18i.asc \
	    --area -84.414,36.446,-84.078,36.733 --out data/Scenery
	$(BUILD)/release/tools/terrain/vanesim-terrain --dem $(BUILD)/scenery/cyvr.asc \
	    --area -126,48,-122,50 --shoreline $(SHORELINE) --out data/Scenery
	/usr/bin/python3 tools/make_groundnets.py --out data/Scenery
	touch $@

clean:
	rm -rf $(BUILD)
