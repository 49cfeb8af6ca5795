# make run: install what is missing, build the app and the command (no tests), start the app.
# make test: install what is missing, build everything, then run every test.
# make deb: install what the build needs (no test parts), build the Debian package
# (build-release/*.deb).
# make installer: install what the build needs, cross-build the Windows tree and its installer
# (build-windows-release/vorn-<version>-windows-x86_64-setup.exe).
JOBS ?= $(shell nproc)

.PHONY: deps build-deps configure build run test check deb installer clean

deps:
	bash scripts/install-deps

build-deps:
	bash scripts/install-deps --build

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

# make deb: the Debian package of a Release build, in build-release/.
deb: build-deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF
	cmake --build build-release -j $(JOBS) --target package

# make installer: the Windows installer of a release tree (no tests, no test settings in the
# programs); the tests build and try the same script in build-windows.
installer: build-deps
	cmake --preset windows-release
	cmake --build --preset windows-release -j $(JOBS) --target vorn_installer
	@ls build-windows-release/vorn-*-windows-x86_64-setup.exe

clean:
	rm -rf build build-asan build-release build-windows build-windows-release
