# The entry points. Every target installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
# One set of warning flags for every target, so that one build folder serves them all (a target
# that changed it would recompile everything). WERROR=OFF for a compiler that warns falsely; a
# plain `cmake` configure leaves it off.
WERROR ?= ON
CMAKE_FLAGS ?=

.PHONY: deps configure build test fuzz demo bench clean dist dist-check

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DVONTRA_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The unit tests' sanitizer twins are built where they run: here, in CI and for the fuzz runs;
# the configure and build steps inherit the flag, which then stays in the build folder.
test: CMAKE_FLAGS += -DVONTRA_SANITIZED_TESTS=ON
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz program for FUZZ_SECONDS each, JOBS of them at a time (make test runs them briefly).
FUZZ_SECONDS ?= 600
fuzz: CMAKE_FLAGS += -DVONTRA_SANITIZED_TESTS=ON
fuzz: build
	@bash scripts/fuzz.sh $(BUILD) $(FUZZ_SECONDS) $(JOBS)

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vontra-meridaldb-datasource vontra-demo-gateway vontra-host-simulator \
	  vontra-otlp-receiver
	@bash scripts/demo.sh $(BUILD)

bench: deps
	@cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVONTRA_BENCH=ON >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target $(basename $(notdir $(wildcard bench/*.cc)))
	@bash bench/run_all.sh $(BUILD)-bench $(basename $(notdir $(wildcard bench/*.cc)))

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
