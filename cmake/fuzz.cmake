# Fuzz programs. `make test` runs each one briefly (a CTest test labelled "fuzz"); `make fuzz` runs
# each for FUZZ_SECONDS through scripts/fuzz.sh, which reads the commands registered here from
# <build>/fuzz_targets.txt, with @SECONDS@ standing for the length of the run.

include(${CMAKE_CURRENT_LIST_DIR}/clang_fuzzer.cmake)

# vontra_fuzz_long(<name> <command...>): the long run of a fuzz program for `make fuzz`.
function(vontra_fuzz_long name)
  list(JOIN ARGN " " command)
  set_property(GLOBAL APPEND PROPERTY VONTRA_FUZZ_LONG "${name} ${command}")
endfunction()

# vontra_fuzz_target(<name> <source> SECONDS <short run> LINK <libraries...> [SEED <n>]
#                    [OWN_LOOP ITERATIONS <short-run inputs>]
#                    [CLANG_LIBFUZZER SEEDS <directory> [DICT <file>] LIBRARY <sources...> INPUTS <globs...>])
#
# A fuzz program, built under AddressSanitizer and UBSan unless the build is a ThreadSanitizer one;
# link the sanitized variants of the libraries under test (<module>${VONTRA_ASAN_SUFFIX}). By default
# the source is a fuzz target (LLVMFuzzerTestOneInput and FuzzSeeds, see tests/support/fuzz_driver.h)
# run by the mutation driver. OWN_LOOP: the source has its own main, a seeded loop that makes inputs
# of the code's own grammar (tests/support/fuzz_options.h); the short run stops after ITERATIONS
# inputs or SECONDS, whichever comes first, the long run only at its time. CLANG_LIBFUZZER: the
# source is a libFuzzer target, built by clang with coverage from LIBRARY (the sources under test,
# as a clang build of its own cannot use this build's libraries) and run over the SEEDS directory;
# see cmake/clang_fuzzer.cmake.
function(vontra_fuzz_target name source)
  cmake_parse_arguments(F "OWN_LOOP;CLANG_LIBFUZZER" "SECONDS;SEED;ITERATIONS;SEEDS;DICT" "LINK;LIBRARY;INPUTS"
                        ${ARGN})
  if(NOT F_SEED)
    set(F_SEED 1)
  endif()
  if(F_CLANG_LIBFUZZER)
    vontra_libfuzzer_target(${name} ${source} ${F_SEED} ${F_SECONDS} ${F_SEEDS} "${F_DICT}"
                            LIBRARY ${F_LIBRARY} LINK ${F_LINK} INPUTS ${F_INPUTS})
    return()
  endif()
  if(F_OWN_LOOP)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE vontra_fuzz_support)
    set(short --iterations ${F_ITERATIONS})
    set(long --iterations 1000000000000)
  else()
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_driver.cc)
    set(short)
    set(long)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LINK})
  target_compile_options(${name} PRIVATE ${VONTRA_WARNINGS})
  if(VONTRA_ASAN_SUFFIX)
    target_compile_options(${name} PRIVATE ${VONTRA_ASAN_FLAGS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --seed ${F_SEED} ${short} --seconds ${F_SECONDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  vontra_fuzz_long(${name} $<TARGET_FILE:${name}> --seed ${F_SEED} ${long} --seconds @SECONDS@)
endfunction()

# Writes the long runs for scripts/fuzz.sh; called once every fuzz program is defined.
function(vontra_write_fuzz_commands)
  get_property(lines GLOBAL PROPERTY VONTRA_FUZZ_LONG)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
endfunction()
