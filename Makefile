# Thin front end over CMake + Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The kernel prints before its consoles start only through the early console.
RUN_CMDLINE ?= earlyprintk=serial,ttyS0,115200 console=ttyS0

.PHONY: all deps configure run run-efi check bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@tools/deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

run: all
	tools/qemu-run --image $(BUILD)/bootimage --interactive --cmdline "$(RUN_CMDLINE)" $(RUN_ARGS)

run-efi: all
	tools/qemu-run --image $(BUILD)/bootimage --efi --interactive --cmdline "$(RUN_CMDLINE)" $(RUN_ARGS)

check: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# Benchmarks print figures; they are not tests and decide nothing.
bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target bench

clean:
	rm -rf $(BUILD)
