# The entry points. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test fuzz demo bench clean dist dist-check

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Warnings are errors where a change is gated; the configure and build steps inherit the flag.
test: CMAKE_FLAGS += -DVONTRA_WERROR=ON
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz program for FUZZ_SECONDS each, JOBS of them at a time (make test runs them briefly).
FUZZ_SECONDS ?= 600
fuzz: build
	@bash scripts/fuzz.sh $(BUILD) $(FUZZ_SECONDS) $(JOBS)

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vontra-meridaldb-datasource vontra-demo-gateway vontra-host-simulator
	@bash scripts/demo.sh $(BUILD)

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVONTRA_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target $(basename $(notdir $(wildcard bench/*.cc)))
	@set -e; for b in $(basename $(notdir $(wildcard bench/*.cc))); do \
	  echo "== $$b"; $(BUILD)-bench/bench/$$b; echo; done

# The self-contained plugin packaged for a host's plugin directory, in dist/ (scripts/dist.sh), and
# the proof that it runs where there is nothing but the C library (scripts/dist-check.sh: needs
# root, and says loudly that it skipped without).
dist: deps
	@bash scripts/dist.sh $(BUILD)-dist $(JOBS)

dist-check: dist configure
	@cmake --build $(BUILD) -j $(JOBS) --target vontra-host-simulator vontra-demo-gateway
	@bash scripts/dist-check.sh $(BUILD) || [ $$? -eq 77 ]

clean:
	@rm -rf $(BUILD) $(BUILD)-bench
	@rm -rf $(BUILD)-dist dist
