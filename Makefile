# A thin front for CMake. `make` builds build/quorvane and the library,
# `make test` builds the test suites too and runs them; both first make sure
# the build packages are installed.

PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CMake's generated makefiles call make again for every target; without this
# each of those calls announces the directory it enters and leaves.
MAKEFLAGS += --no-print-directory

# Debian packages the build and the tests need.
BUILD_PACKAGES := cmake make g++ pkg-config libsodium-dev libssl-dev libgtest-dev libp11-kit-dev
# ...and what the tests use besides (manual page lint, zsh completion check,
# a PKCS#11 token in software and the token tools that make keys outside quorvane,
# strace to watch and fail system calls, a FUSE file system of the suite's own,
# and pytest, pip and setuptools for the Python package).
TEST_PACKAGES := mandoc man-db zsh softhsm2 opensc p11-kit strace fuse3 libfuse3-dev \
  python3-pytest python3-pip python3-setuptools
BENCH_PACKAGES := libbenchmark-dev hyperfine coreutils softhsm2
# ...and what `make package` uses: debhelper builds the Debian packages
# (dh-python and pybuild the Python one), lintian checks them, man-db shows
# the installed manual page.
PACKAGE_PACKAGES := debhelper dpkg-dev lintian man-db dh-python pybuild-plugin-pyproject python3-all python3-setuptools
# ...and what the hardening targets use: libFuzzer, clang-tidy, cppcheck.
FUZZ_PACKAGES := clang libclang-rt-14-dev
LINT_PACKAGES := clang-tidy-14 cppcheck
# ...and what the constant-time check runs under.
CT_PACKAGES := valgrind
FUZZ_SECONDS ?= 60

.PHONY: all build test test-deps test-clang bench install package package-deps deps bench-deps clean
.PHONY: test-sanitize test-tsan test-ct fuzz fuzz-ci fuzz-build lint check-reproducible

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

# The tests of the code that runs on several threads under ThreadSanitizer.
# Its runtime needs the address space laid out as it expects, which a kernel
# with more randomisation of mappings than it knows breaks: setarch -R turns
# that randomisation off for the run.
test-tsan: test-deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	setarch $$(uname -m) -R ctest --preset tsan

# The secret key's paths under valgrind's memcheck with the secrets marked
# undefined (tests/ct): a branch or a memory address that depends on a
# secret fails it.
test-ct: deps
	@scripts/ensure-packages $(CT_PACKAGES)
	cmake --preset ct
	cmake --build --preset ct -j $(JOBS)
	ctest --preset ct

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

# Stripped: the debug information stays in the build tree.
install: build
	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip

package-deps:
	@scripts/ensure-packages $(BUILD_PACKAGES) $(PACKAGE_PACKAGES)

# The packages are built by debhelper in a copy of the tree (scripts/build-deb);
# check-deb looks inside them, runs lintian and, as root, installs and purges them.
package: package-deps
	scripts/build-deb build
	scripts/check-deb --install build

# The last commit built twice from clean clones, compared byte for byte
# (scripts/check-reproducible): the program, the libraries, the packages.
check-reproducible: package-deps
	@scripts/ensure-packages diffoscope-minimal
	scripts/check-reproducible

clean:
	rm -rf build-reproducible build-reproducible-arm64 build build-clang build-sanitize build-tsan build-bench build-fuzz build-ct

# --- Linux arm64 (aarch64), cross-built, tested under qemu ------------------
# Debian's cross toolchain against the arm64 libraries installed beside the
# machine's own (multiarch); each test runs under qemu-aarch64.
ARM64_PACKAGES := $(BUILD_PACKAGES) $(TEST_PACKAGES) crossbuild-essential-arm64 qemu-user \
  libsodium-dev:arm64 libssl-dev:arm64 libgtest-dev:arm64 libp11-kit-dev:arm64 pkgconf:arm64 \
  libstdc++6:arm64

.PHONY: arm64 arm64-deps test-arm64 package-arm64 check-reproducible-arm64 clean-arm64

arm64-deps:
	@scripts/ensure-packages $(ARM64_PACKAGES)

arm64: arm64-deps
	cmake --preset arm64
	cmake --build --preset arm64 -j $(JOBS)

test-arm64: arm64-deps
	cmake --preset arm64
	cmake --build --preset arm64-tests -j $(JOBS)
	ctest --preset arm64

# The three packages for arm64 in build-arm64, checked like the machine's own
# (without installing them: this machine cannot run them natively).
package-arm64: arm64-deps package-deps
	scripts/build-deb --arch arm64 build-arm64
	scripts/check-deb build-arm64

check-reproducible-arm64: arm64-deps package-deps
	@scripts/ensure-packages diffoscope-minimal
	scripts/check-reproducible --arch arm64

clean-arm64:
	rm -rf build-arm64

clean: clean-arm64

# --- Windows x86-64 with mingw-w64, tested under wine ------------------------
# The dependencies are built once from Debian's source packages and cached
# outside the clone (scripts/windows-deps); every test runs under wine in a
# prefix inside build-windows, with one wineserver kept alive for the run.
WINDOWS_PACKAGES := cmake make g++ pkg-config libgtest-dev libsodium-dev libssl-dev \
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev wine wine64 autoconf automake libtool dpkg-dev python3 \
  zip unzip mandoc msitools wixl faketime

# What quorvane.exe links, the one list of it: `make windows` builds only
# these, and the Windows library and program link exactly these (with
# openssl here they take BLAKE2b-512 from libcrypto).
WINDOWS_PROGRAM_DEPS := libsodium openssl
# ...and what the test suites and the hash benchmark link besides.
WINDOWS_TEST_DEPS := $(sort $(WINDOWS_PROGRAM_DEPS) openssl googletest)

# Configures build-windows with the dependencies $(1), the test suites ON or OFF ($(2)).
windows_configure = @scripts/ensure-packages $(WINDOWS_PACKAGES) && \
  deps=$$(JOBS=$(JOBS) scripts/windows-deps $(1)) && \
  cmake --preset windows -DQUORVANE_WINDOWS_DEPS="$$deps" \
    -DQUORVANE_WINDOWS_PROGRAM_DEPS="$(WINDOWS_PROGRAM_DEPS)" -DQUORVANE_TESTS=$(2)

.PHONY: windows test-windows bench-windows windows-package windows-msi windows-reproducible clean-windows

# build-windows/quorvane.exe, stripped, and quorvane.exe.debug beside it.
windows:
	$(call windows_configure,$(WINDOWS_PROGRAM_DEPS),OFF)
	cmake --build --preset windows -j $(JOBS)

test-windows:
	$(call windows_configure,$(WINDOWS_TEST_DEPS),ON)
	cmake --build --preset windows -j $(JOBS)
	scripts/wine-run build-windows/wineprefix --session ctest --preset windows

# build-windows/quorvane-VERSION-windows-amd64.zip: quorvane.exe, the Windows
# guide as README.txt, LICENSE and the manual as HTML; and beside it
# ...-windows-amd64-debug.zip with quorvane.exe.debug.
windows-package: windows
	scripts/windows-package build-windows

# build-windows/quorvane-VERSION-windows-amd64.msi (wixl).
windows-msi: windows
	scripts/windows-msi build-windows

# Builds the zip and the msi twice, from two clones of HEAD, and compares them.
windows-reproducible:
	@scripts/ensure-packages $(WINDOWS_PACKAGES)
	scripts/windows-reproducible

# Also builds the Linux program and the throughput program natively (hence
# libsodium-dev and libssl-dev), to compare the two builds on this machine.
bench-windows: build
	$(call windows_configure,$(WINDOWS_TEST_DEPS),ON)
	cmake --build --preset windows -j $(JOBS) --target windows_hash_throughput quorvane-cli
	bench/windows/run build-windows build

clean-windows:
	rm -rf build-windows

clean: clean-windows
