# Thin front end over the three CMake builds (see CMakeLists.txt).
#   make demo    set up, build the image around the test kernel, boot it under QEMU
#   make test    set up, build everything, run every test
#   make image KERNEL=path [ZERO_FILL=bytes] [OUT=path]
#                build a boot image around a kernel of your own

BUILD ?= build
JOBS ?= $(shell nproc)
CONFIGS := image armtest host

.PHONY: all setup configure build test demo image clean

all: build

setup:
	@bash tools/setup.sh

$(BUILD)/%/build.ninja: CMakeLists.txt cmake/quarn.cmake cmake/toolchain-%.cmake | setup
	cmake -S . -B $(BUILD)/$* -G Ninja -DQUARN_CONFIG=$* \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$*.cmake $(CMAKE_ARGS)

configure: setup $(foreach c,$(CONFIGS),$(BUILD)/$(c)/build.ninja)

build: configure
	@for c in $(CONFIGS); do ninja -C $(BUILD)/$$c -j $(JOBS) || exit 1; done

test: build
	@bash tools/run_tests.sh $(BUILD) $(JOBS)

demo: setup $(BUILD)/image/build.ninja $(BUILD)/host/build.ninja
	@bash tools/demo.sh $(BUILD)

image: setup $(BUILD)/image/build.ninja $(BUILD)/host/build.ninja
	@bash tools/make_image.sh $(BUILD) "$(KERNEL)" "$(ZERO_FILL)" "$(OUT)"

clean:
	rm -rf $(foreach c,$(CONFIGS),$(BUILD)/$(c))
