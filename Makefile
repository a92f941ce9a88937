# SPDX-License-Identifier: Apache-2.0
# KestVPN: the two set-up commands of the README.
#   make test  installs the packages, configures, builds and runs every test
#   make demo  builds and runs the command-line client's demo
#   make demo-gui  the desktop application on the user's display, same stand-ins
#   make package  the Debian package kestvpn_<version>_<arch>.deb in $(BUILD)
BUILD ?= build
JOBS ?= $(shell nproc)
# Extra configure options, e.g. make test CMAKE_FLAGS=-DKEST_WERROR=ON
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo demo-gui screenshots package clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	scripts/run-tests $(BUILD)

demo: build
	scripts/run-demo $(BUILD)

demo-gui: build
	scripts/run-demo-gui $(BUILD)

package: build
	scripts/make-package $(BUILD)

screenshots: build
	scripts/screenshots $(BUILD)/screenshots $(BUILD)

clean:
	rm -rf $(BUILD)
