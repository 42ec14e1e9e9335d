# vontra_module(<name> <dir> [DEPS ...] [TEST_DEPS ...])
#
# One library per source directory: every .cc file directly in <dir> is compiled into the static
# library <name>; a directory with headers only becomes an interface library. The unit tests of the
# directory are the *_test.cc files in tests/<dir>; they form one test program, <name>_tests,
# registered with CTest.
function(vontra_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cc)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    target_compile_options(${name} PRIVATE ${VONTRA_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cc)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Test code is built without optimisation: it compiles several times faster, and the code
    # under test keeps the optimisation of its own library.
    target_compile_options(${name}_tests PRIVATE ${VONTRA_WARNINGS} -O0)
    add_test(NAME ${name} COMMAND ${name}_tests)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
