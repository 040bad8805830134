# Two entry points: `make run` builds the module and fills a text file with
# it; `make test` builds every configuration and runs every test.  `make
# build` also compiles the Lisp files beside their sources and writes
# lisp/olb-autoloads.el; `make package` writes the package file.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
EMACS ?= emacs
FILE ?= lisp/sample.txt
WIDTH ?= 65
FUZZ_SECONDS ?= 60

.PHONY: build lisp package run test test-normal test-asan test-tsan test-fuzz test-bench bench bench-build clean

build: lisp
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build -j$(JOBS)

# The autoloads file is written last, so it stands for the whole step.
LISP_SOURCES := $(filter-out lisp/olb-autoloads.el,$(wildcard lisp/*.el))

lisp: lisp/olb-autoloads.el

lisp/olb-autoloads.el: $(LISP_SOURCES) build-aux/olb-build.el
	$(EMACS) -Q --batch -l build-aux/olb-build.el -f olb-build-lisp lisp $(JOBS)

package:
	mkdir -p dist
	$(EMACS) -Q --batch -l build-aux/olb-build.el -f olb-build-package . dist

run: build
	bin/olb-fill -w $(WIDTH) $(FILE)

test: test-normal test-asan test-tsan test-fuzz test-bench

test-normal: build
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOLB_SANITIZE=address
	$(CMAKE) --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

test-tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLB_SANITIZE=thread
	$(CMAKE) --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -j$(JOBS) -L threads

test-fuzz:
	CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLB_BUILD_TESTS=OFF -DOLB_BUILD_FUZZ=ON
	$(CMAKE) --build build-fuzz -j$(JOBS) --target olb_fuzz olb_text_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/text-corpus
	build-fuzz/fuzz/olb_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus fuzz/corpus
	build-fuzz/fuzz/olb_text_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/text-corpus fuzz/text-corpus

bench-build:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOLB_BUILD_TESTS=OFF -DOLB_BUILD_BENCH=ON
	$(CMAKE) --build build-bench -j$(JOBS)

bench: bench-build
	bench/run-all build-bench

# Every benchmark once on a tiny input, so that none of them rots; times
# are not judged.
test-bench: bench-build
	bench/run-all build-bench --smoke

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench dist
	rm -f lisp/*.elc lisp/olb-autoloads.el
