# A thin front for CMake. `make` builds build/quorvane and the library,
# `make test` builds the test suites too and runs them; both first make sure
# the build packages are installed.

PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
BUILD_PACKAGES := cmake make g++ pkg-config libsodium-dev libssl-dev libgtest-dev
# ...and what the tests use besides (manual page lint, zsh completion check).
TEST_PACKAGES := mandoc man-db zsh
BENCH_PACKAGES := libbenchmark-dev hyperfine coreutils
# ...and what `make package` uses: debhelper builds the Debian packages,
# lintian checks them, man-db shows the installed manual page.
PACKAGE_PACKAGES := debhelper dpkg-dev lintian man-db
# ...and what the hardening targets use: libFuzzer, clang-tidy, cppcheck.
FUZZ_PACKAGES := clang libclang-rt-14-dev
LINT_PACKAGES := clang-tidy-14 cppcheck
FUZZ_SECONDS ?= 60

.PHONY: all build test test-deps test-clang bench install package package-deps deps bench-deps clean
.PHONY: test-sanitize fuzz fuzz-ci fuzz-build lint

all: build

deps:
	@scripts/ensure-packages $(BUILD_PACKAGES)

bench-deps:
	@scripts/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-deps:
	@scripts/ensure-packages $(BUILD_PACKAGES) $(TEST_PACKAGES)

test: test-deps
	cmake --preset default
	cmake --build --preset tests -j $(JOBS)
	ctest --preset default

test-clang: deps
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# test preset sets ASAN_OPTIONS and UBSAN_OPTIONS so any report fails it.
test-sanitize: test-deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize

fuzz-build: deps
	@scripts/ensure-packages $(FUZZ_PACKAGES)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each; fuzz-ci is the short run for CI.
fuzz: fuzz-build
	fuzz/run build-fuzz $(FUZZ_SECONDS)

fuzz-ci: fuzz-build
	fuzz/run build-fuzz 10

lint: deps
	@scripts/ensure-packages $(LINT_PACKAGES)
	cmake --preset default
	scripts/lint build

bench: bench-deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bench/run build-bench

install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

package-deps:
	@scripts/ensure-packages $(BUILD_PACKAGES) $(PACKAGE_PACKAGES)

# The packages are built by debhelper in a copy of the tree (scripts/build-deb);
# check-deb looks inside them, runs lintian and, as root, installs and purges them.
package: package-deps
	scripts/build-deb build
	scripts/check-deb --install build

clean:
	rm -rf build build-clang build-sanitize build-bench build-fuzz

# --- Windows x86-64 with mingw-w64, tested under wine ------------------------
# The dependencies are built once from Debian's source packages and cached
# outside the clone (scripts/windows-deps); every test runs under wine in a
# prefix inside build-windows, with one wineserver kept alive for the run.
WINDOWS_PACKAGES := cmake make g++ pkg-config libgtest-dev libsodium-dev libssl-dev \
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev wine wine64 autoconf automake libtool dpkg-dev python3 \
  zip unzip mandoc

.PHONY: windows test-windows bench-windows windows-package clean-windows

windows:
	@scripts/ensure-packages $(WINDOWS_PACKAGES)
	deps=$$(JOBS=$(JOBS) scripts/windows-deps) && cmake --preset windows -DQUORVANE_WINDOWS_DEPS="$$deps"
	cmake --build --preset windows -j $(JOBS)

test-windows: windows
	scripts/wine-run build-windows/wineprefix --session ctest --preset windows

# build-windows/quorvane-VERSION-windows-amd64.zip: quorvane.exe, README,
# LICENSE and the manual as HTML.
windows-package: windows
	scripts/windows-package build-windows

# Also builds the Linux program and the throughput program natively (hence
# libsodium-dev and libssl-dev), to compare the two builds on this machine.
bench-windows: windows build
	bench/windows/run build-windows build

clean-windows:
	rm -rf build-windows

clean: clean-windows
