# SPDX-License-Identifier: Apache-2.0
# KestVPN: the set-up commands of the README.
#   make build     installs the build packages, configures and builds
#   make test      also installs the test packages and runs every test
#   make demo      builds and runs the command-line client's demo
#   make demo-gui  the desktop application on the user's display, same stand-ins
#   make package   the Debian package kestvpn_<version>_<arch>.deb in $(BUILD)
# The package sets are checked once (again when scripts/install-deps changes)
# and CMake configures once (again when CMAKE_FLAGS change; the build itself
# re-runs CMake when a CMakeLists.txt changes): stamps in $(BUILD)/.stamps.
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra configure options, e.g. make test CMAKE_FLAGS=-DKEST_WERROR=ON
CMAKE_FLAGS ?=
STAMPS := $(BUILD)/.stamps

.PHONY: all deps configure build test demo demo-gui screenshots package clean FORCE

all: build

$(STAMPS)/deps-%: scripts/install-deps
	scripts/install-deps $*
	@mkdir -p $(STAMPS) && touch $@

deps: $(STAMPS)/deps-build $(STAMPS)/deps-test

# Rewritten only when the options differ from the last configure's.
$(STAMPS)/cmake-flags: FORCE
	@mkdir -p $(STAMPS)
	@echo '$(CMAKE_FLAGS)' | cmp -s - $@ || echo '$(CMAKE_FLAGS)' > $@

$(BUILD)/build.ninja: $(STAMPS)/deps-build $(STAMPS)/cmake-flags
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	@touch $@

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: $(STAMPS)/deps-test build
	scripts/run-tests $(BUILD)

demo: build
	scripts/run-demo $(BUILD)

demo-gui: build
	scripts/run-demo-gui $(BUILD)

package: $(STAMPS)/deps-package build
	scripts/make-package $(BUILD)

screenshots: $(STAMPS)/deps-test build
	scripts/screenshots $(BUILD)/screenshots $(BUILD)

clean:
	rm -rf $(BUILD)
