# A newcomer needs no flags: make, make run, make test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

PREFIX ?= /usr/local
DESTDIR ?=

# The fuzz targets' build (clang++ with libFuzzer) and each target's run time.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20

.PHONY: all build run test test-sanitize fuzz bench install deb format clean

all: build

# The program needs only a C++20 compiler and CMake; the tests are built too
# when their dependencies are there.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# With ARGS the program runs that command line; without, the demo: the
# selector over samples/, then a verified copy to watch, then the finish.
run: build
ifeq ($(strip $(ARGS)),)
	@bash scripts/demo $(BUILD)
else
	./$(BUILD)/traxo $(ARGS)
endif

# Installs what the tests need when it is missing, configures so that a
# missing dependency stops the build instead of leaving the tests out, and
# names the reason of every test that skipped itself.
test:
	@bash scripts/deps test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAXO_REQUIRE_TESTS=ON $(CMAKE_EXTRA)
	cmake --build $(BUILD) -j $(JOBS)
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	bash scripts/skip-reasons $(BUILD)/Testing/Temporary/LastTest.log; exit $$status

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# end-to-end tests then drive the sanitized program.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_EXTRA=-DTRAXO_SANITIZE=ON

# Every libFuzzer target for FUZZ_SECONDS on a copy of its seed corpus.
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTRAXO_FUZZ=ON

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# TRAXO beside cp, dd and a plain block loop in alternating rounds, and a
# table of every goal with its measured ratio and whether it is met; ROUNDS
# rounds, COMPARE_ARGS passed on (for example --markdown), MICRO=1 runs the
# micro-benchmarks after it.
ROUNDS ?= 7
MICRO ?= 0
bench: build
	MICRO=$(MICRO) bash bench/run.sh $(BUILD) $(ROUNDS)

# Redraws doc/screen.svg, the README's picture, from a real run: two large
# files copied with verify in an 80x50 pseudo-terminal, stopped mid-run.
.PHONY: picture
picture: build
	./$(BUILD)/screen_svg doc/screen.svg

install: build
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/traxo $(DESTDIR)$(PREFIX)/bin/traxo
	install -m 644 man/traxo.1 $(DESTDIR)$(PREFIX)/share/man/man1/traxo.1

# $(BUILD)/traxo_<version>_<arch>.deb: the program, its manual page and
# copyright file.
deb: build
	bash scripts/make-deb $(BUILD)/traxo $(BUILD)

# Formats the C++ sources in place with the tree's .clang-format;
# scripts/unformatted lists the files that it would change.
format:
	bash scripts/unformatted --fix

clean:
	rm -rf $(BUILD) build-sanitize build-bare $(FUZZ_BUILD)
