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

test: build
	ctest --preset release

clean:
	rm -rf build
