# Fuzz programs. `make test` runs each one briefly (a CTest test labelled "fuzz"); `make fuzz` runs
# each for FUZZ_SECONDS through scripts/fuzz.sh, which reads the commands registered here from
# <build>/fuzz_targets.txt, with @SECONDS@ standing for the length of the run.

# vontra_fuzz_long(<name> <command...>): the long run of a fuzz program for `make fuzz`.
function(vontra_fuzz_long name)
  list(JOIN ARGN " " command)
  set_property(GLOBAL APPEND PROPERTY VONTRA_FUZZ_LONG "${name} ${command}")
endfunction()

# vontra_fuzz_target(<name> <source> SECONDS <short run> LINK <libraries...>)
#
# A fuzz target (LLVMFuzzerTestOneInput and FuzzSeeds, see tests/support/fuzz_driver.h) built with the
# mutation driver, under AddressSanitizer and UBSan unless the build is a ThreadSanitizer one. Link
# the sanitized variants of the libraries under test (<module>${VONTRA_ASAN_SUFFIX}).
function(vontra_fuzz_target name source)
  cmake_parse_arguments(F "" "SECONDS" "LINK" ${ARGN})
  add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_driver.cc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LINK})
  target_compile_options(${name} PRIVATE ${VONTRA_WARNINGS})
  if(VONTRA_ASAN_SUFFIX)
    target_compile_options(${name} PRIVATE ${VONTRA_ASAN_FLAGS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --seed 1 --seconds ${F_SECONDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  vontra_fuzz_long(${name} $<TARGET_FILE:${name}> --seed 1 --seconds @SECONDS@)
endfunction()

# Writes the long runs for scripts/fuzz.sh; called once every fuzz program is defined.
function(vontra_write_fuzz_commands)
  get_property(lines GLOBAL PROPERTY VONTRA_FUZZ_LONG)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz_targets.txt CONTENT "${content}\n")
endfunction()
