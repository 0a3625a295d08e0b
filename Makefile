# A newcomer needs no flags: make, make run, make test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?=

PREFIX ?= /usr/local
DESTDIR ?=

# The fuzz targets' build (clang++ with libFuzzer) and each target's run time.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20

.PHONY: all build run test test-sanitize fuzz bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# With ARGS the program runs that command line; without, the demo copies
# the shipped samples/ into a fresh temporary directory with verify on.
run: build
ifeq ($(strip $(ARGS)),)
	@dest=$$(mktemp -d /tmp/traxo-demo.XXXXXX); \
	./$(BUILD)/traxo 'samples/*.*' "$$dest" -V; code=$$?; \
	echo "Copied samples/ into $$dest (exit code $$code)"; exit $$code
else
	./$(BUILD)/traxo $(ARGS)
endif

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

bench: build
	bash bench/run.sh $(BUILD)

# Redraws doc/screen.svg, the README's picture, from a real run: two large
# files copied with verify in an 80x50 pseudo-terminal, stopped mid-run.
.PHONY: picture
picture: build
	./$(BUILD)/screen_svg doc/screen.svg

install: build
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 $(BUILD)/traxo $(DESTDIR)$(PREFIX)/bin/traxo
	install -m 644 man/traxo.1 $(DESTDIR)$(PREFIX)/share/man/man1/traxo.1

clean:
	rm -rf $(BUILD) build-sanitize $(FUZZ_BUILD)
