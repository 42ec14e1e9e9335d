# The CLANG_LIBFUZZER form of vontra_fuzz_target (cmake/fuzz.cmake): coverage-guided libFuzzer
# programs, a short run registered with CTest (label "fuzz") and a long run for `make fuzz`.
#
# libFuzzer needs clang. When the main build uses clang, the fuzzer is a target of the main build;
# otherwise the fuzzer's own CMakeLists.txt is configured as a project of its own with clang (an
# external project in the build directory, rebuilt only when a source it compiles changes). Without
# clang, the seeded random-mutation loop of tests/support, built with the main compiler and
# AddressSanitizer, stands in for libFuzzer.
#
# A fuzzer's CMakeLists.txt declares its sub-project when it is the top-level file, includes
# cmake/fuzz.cmake (VONTRA_ROOT set to the source tree) and calls vontra_fuzz_target once; the same
# call serves both roles. The program is named after the test.

# The program in one mode: libfuzzer (clang), or loop (the mutation loop, sanitized unless TSan).
function(vontra_libfuzzer_program mode program source)
  cmake_parse_arguments(F "" "" "LIBRARY;LINK" ${ARGN})
  add_library(${program}_lib STATIC ${F_LIBRARY})
  target_include_directories(${program}_lib PUBLIC ${VONTRA_ROOT})
  target_link_libraries(${program}_lib PUBLIC ${F_LINK})
  add_executable(${program} ${source})
  target_link_libraries(${program} PRIVATE ${program}_lib)
  set(asan -fno-omit-frame-pointer -O1 -g)
  if(mode STREQUAL "libfuzzer")
    target_compile_options(${program}_lib PRIVATE -fsanitize=address,fuzzer-no-link ${asan})
    target_compile_options(${program} PRIVATE -fsanitize=address,fuzzer ${asan})
    target_link_options(${program} PRIVATE -fsanitize=address,fuzzer)
    return()
  endif()
  target_sources(${program} PRIVATE ${VONTRA_ROOT}/tests/support/seed_mutation_loop.cc)
  target_compile_definitions(${program} PRIVATE VONTRA_MUTATION_LOOP)
  # ThreadSanitizer cannot be combined with AddressSanitizer; a TSan build runs the loop plain.
  if(NOT VONTRA_TSAN)
    target_compile_options(${program}_lib PRIVATE -fsanitize=address ${asan})
    target_compile_options(${program} PRIVATE -fsanitize=address ${asan})
    target_link_options(${program} PRIVATE -fsanitize=address)
  endif()
endfunction()

# vontra_libfuzzer_target(<name> <source> <seed> <short run seconds> <seeds directory> <dictionary or "">
#   LIBRARY <sources of the code under test...> LINK <libraries...> INPUTS <globs the clang build reads>)
function(vontra_libfuzzer_target test source seed seconds seeds_dir dict)
  cmake_parse_arguments(F "" "" "LIBRARY;LINK;INPUTS" ${ARGN})
  set(program_args ${test} ${CMAKE_CURRENT_SOURCE_DIR}/${source} LIBRARY ${F_LIBRARY} LINK ${F_LINK})
  # The clang sub-project builds the program and nothing else.
  if(CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    vontra_libfuzzer_program(${VONTRA_FUZZ_MODE} ${program_args})
    return()
  endif()

  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${seeds_dir})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  file(MAKE_DIRECTORY ${corpus})
  # New inputs go to the corpus in the build directory; the seeds in the tree are only read.
  set(args -seed=${seed} -max_len=4096 -rss_limit_mb=2048 -timeout=10 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
      -print_final_stats=1)
  if(dict)
    list(APPEND args -dict=${CMAKE_CURRENT_SOURCE_DIR}/${dict})
  endif()
  list(APPEND args ${corpus} ${seeds})

  find_program(VONTRA_FUZZ_CLANG NAMES clang++-14 clang++)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT VONTRA_TSAN)
    vontra_libfuzzer_program(libfuzzer ${program_args})
    set(run $<TARGET_FILE:${test}> -max_total_time=@SECONDS@ ${args})
  elseif(VONTRA_FUZZ_CLANG)
    include(ExternalProject)
    ExternalProject_Add(${test}_clang
      SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/clang
      CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VONTRA_FUZZ_CLANG} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DVONTRA_ROOT=${VONTRA_ROOT} -DVONTRA_FUZZ_MODE=libfuzzer
      INSTALL_COMMAND "")
    # Rebuilt when a source it compiles changes, not on every build.
    file(GLOB inputs CONFIGURE_DEPENDS ${F_INPUTS})
    ExternalProject_Add_StepDependencies(${test}_clang build ${inputs} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt ${VONTRA_ROOT}/cmake/clang_fuzzer.cmake
      ${VONTRA_ROOT}/cmake/fuzz.cmake)
    set(run ${CMAKE_CURRENT_BINARY_DIR}/clang/${test} -max_total_time=@SECONDS@ ${args})
  else()
    vontra_libfuzzer_program(loop ${program_args})
    set(run $<TARGET_FILE:${test}> @SECONDS@ ${seeds})
  endif()
  list(TRANSFORM run REPLACE "@SECONDS@" "${seconds}" OUTPUT_VARIABLE short_run)
  add_test(NAME ${test} COMMAND ${short_run})
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 LABELS fuzz)
  vontra_fuzz_long(${test} ${run})
endfunction()
