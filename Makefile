# make run: install what is missing, build, start the app.  make test: the same, then every test.
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test check clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

run: build
	@if [ -x build/app/vorn-laptop-app ]; then ./build/app/vorn-laptop-app; else ./build/cli/vorn-cli version; fi

test: build
	ctest --preset default -j $(JOBS)

check: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build build-asan build-release build-windows
