# make run: install what is missing, build the app and the command (no tests), start the app.
# make test: install what is missing, build everything, then run every test.
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test check clean

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

run: configure
	cmake --build --preset default -j $(JOBS) --target vorn_run
	@if [ -x build/app/vorn-laptop-app ]; then ./build/app/vorn-laptop-app; else ./build/cli/vorn-cli version; fi

test: build
	ctest --preset default -j $(JOBS)

check: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

clean:
	rm -rf build build-asan build-release build-windows
