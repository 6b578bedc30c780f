# The two commands of the README. Both install what is missing first (scripts/install-deps
# asks dpkg and calls apt-get only for missing packages), then build a release build.

.PHONY: deps build run test clean

deps:
	./scripts/install-deps

build: deps
	cmake --preset release
	cmake --build --preset release

run: build
	./build/release/src/tonekasteel

test: build
	ctest --preset release

clean:
	rm -rf build
