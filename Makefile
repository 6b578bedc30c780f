# The two commands of the README. Both install what is missing first (scripts/install-deps
# asks dpkg and calls apt-get only for missing packages), then build a release build:
# `run` only what running needs (the player and its engine), `test` everything.

.PHONY: deps configure build run test clean

deps:
	./scripts/install-deps

configure: deps
	cmake --preset release

build: configure
	cmake --build --preset release

run: configure
	cmake --build --preset release --target player
	./build/release/src/tonekasteel

# Every test on the release build, then the unit and integration tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --preset release
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

clean:
	rm -rf build
