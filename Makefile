# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= 2
VT_WERROR ?= OFF
# Let ccache reuse objects across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps ui build run test clean

all: build

deps:
	scripts/install-deps

ui: deps
	cd ui && npm run --silent build

build: ui
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_WERROR=$(VT_WERROR) -DVT_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	scripts/run-app $(BUILD)/vintrel

test: build
	BUILD=$(BUILD) JOBS=$(JOBS) VT_WERROR=$(VT_WERROR) scripts/run-tests

clean:
	rm -rf $(BUILD) $(BUILD)-asan ui/dist
