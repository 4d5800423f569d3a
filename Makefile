# Entry points for a fresh Debian 12 machine. Build output goes to stderr so
# that `make run` leaves stdout to the protocol.

MAKEFLAGS += --no-print-directory
JOBS     ?= $(shell nproc)
RELEASE  := build/release
ASAN     := build/asan
TSAN     := build/tsan
CMAKE_GEN := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps build run test test-release test-asan test-tsan bench clean

deps:
	@scripts/install-deps >&2

$(RELEASE)/build.ninja:
	@cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >&2

$(ASAN)/build.ninja:
	@cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE=ON >&2

$(TSAN)/build.ninja:
	@cmake -S . -B $(TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE_THREAD=ON >&2

build: deps $(RELEASE)/build.ninja
	@cmake --build $(RELEASE) -j $(JOBS) >&2

run: build
	@exec $(RELEASE)/tavro-lsp

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) --timeout 300

test-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) --timeout 600

test: test-release test-asan

# The whole suite, end-to-end tests included, under ThreadSanitizer. Not
# part of CI: run it before closing work that touches threads.
test-tsan: deps $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS)
	ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) --timeout 900

bench:
	@scripts/install-deps --bench >&2
	@bench/compare

clean:
	rm -rf build
