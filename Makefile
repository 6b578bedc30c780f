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

# Every test on the release build, then the unit and integration tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	ctest --preset release
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

clean:
	rm -rf build
