# Front door: 'make test' and 'make demo' each set up a fresh Debian machine,
# build, and then run every test or the demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
OCTAVE = octave-cli --no-gui --norc --quiet --no-window-system --no-history

.PHONY: all setup build test demo bench clean pkg dist

all: build

setup:
	sh scripts/setup.sh

build: setup
	$(CONFIGURE) -DOVRA_REQUIRE_ALL=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo:
	sh scripts/setup.sh demo
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target ovra_mex_octave
	$(OCTAVE) --eval "addpath('$(CURDIR)/octave'); addpath('$(abspath $(BUILD))/octave'); ovra_demo('$(abspath $(BUILD))/ovra_demo.png')"

# The Octave package build/ovra-<version>.tar.gz; 'dist' also the MATLAB
# bundle build/ovra_mex-<version>-matlab.zip of both prebuilt plug-ins.
pkg: setup
	$(CONFIGURE)
	cmake --build $(BUILD) --target ovra_pkg

dist: build
	cmake --build $(BUILD) -j $(JOBS) --target ovra_dist

bench:
	sh scripts/setup.sh bench
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target ovra_mex_octave ovra_bench_octave bench_blas32
	sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
