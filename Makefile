# The two commands of the README. Both install what is missing first (scripts/install-deps
# asks dpkg and calls apt-get only for missing packages), then build a release build:
# `run` only what running needs (the player and its engine), `test` everything. `run`
# leaves the packages alone once the build is configured: the README's command line runs
# install-deps itself.

.PHONY: deps configure build run test clean

# The builds use every core this may run on (nproc counts only those, as under taskset).
# The tests run at least four programs at a time, more where there are more cores: most of
# their time is sound played in real time, and each program makes its own desktop, sound
# server and bus, so they do not meet (tests/CMakeLists.txt says which must be alone).
JOBS := $(shell nproc)
TEST_JOBS := $(shell if [ $(JOBS) -gt 4 ]; then echo $(JOBS); else echo 4; fi)

deps:
	./scripts/install-deps

# Configured once, with what is missing installed first: afterwards the build runs CMake
# again by itself when a CMakeLists.txt changed, so that `make run` with nothing changed
# starts the player at once. `make configure` configures again on purpose.
build/release/CMakeCache.txt:
	./scripts/install-deps
	cmake --preset release

configure: deps
	cmake --preset release

build: deps build/release/CMakeCache.txt
	cmake --build --preset release --parallel $(JOBS)

run: build/release/CMakeCache.txt
	cmake --build --preset release --parallel $(JOBS) --target player
	./build/release/src/tonekasteel

# Every test on the release build, then the unit and integration tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a minute of fuzzing for each of the
# fuzz targets (tests/fuzz, built with clang).
test: build
	ctest --preset release --parallel $(TEST_JOBS)
	cmake --preset sanitize
	cmake --build --preset sanitize --parallel $(JOBS)
	ctest --preset sanitize --parallel $(TEST_JOBS)
	./tests/fuzz/run-fuzzers 60

clean:
	rm -rf build
