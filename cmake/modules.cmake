# vontra_module(<name> <dir> [DEPS ...] [TEST_DEPS ...])
#
# One library per source directory: every .cc file directly in <dir> is compiled into the static
# library <name>; a directory with headers only becomes an interface library. The unit tests of the
# directory are the *_test.cc files in tests/<dir>; they form one test program, <name>_tests,
# registered with CTest. Each module is also listed for vontra_sanitized_variants below.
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
  set_property(GLOBAL APPEND PROPERTY VONTRA_MODULES ${name})

  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cc)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Test code is built without optimisation: it compiles several times faster, and the code
    # under test keeps the optimisation of its own library.
    target_compile_options(${name}_tests PRIVATE ${VONTRA_WARNINGS} -O0)
    add_test(NAME ${name} COMMAND ${name}_tests)
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
    set_property(TARGET ${name} PROPERTY VONTRA_TEST_PROGRAM ${name}_tests)
  endif()
endfunction()

# The AddressSanitizer and UndefinedBehaviorSanitizer flags of the sanitized unit tests and the fuzz
# programs. Empty VONTRA_ASAN_SUFFIX: the whole build is already sanitized (or uses ThreadSanitizer,
# which AddressSanitizer cannot join), and the plain targets stand in for the variants. -O1 keeps the
# sanitized libraries quick to build and still quick to run; test code stays at -O0. Line tables
# (-g1) are all a sanitizer report needs, and compile a quarter faster than full debug information.
set(VONTRA_ASAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
if(VONTRA_SANITIZED_TESTS AND NOT VONTRA_SANITIZE AND NOT VONTRA_TSAN)
  set(VONTRA_ASAN_SUFFIX _asan)
else()
  set(VONTRA_ASAN_SUFFIX "")
endif()

# vontra_sanitized_variants(<suffix> FLAGS <flags...> [EXTRA <targets...>] [TEST_ENVIRONMENT <k=v...>])
#
# Builds every module (and each EXTRA library, e.g. a tool library that tests link) once more from its
# own sources with FLAGS, as <name><suffix>, linked to the variants of its dependencies; each module's
# test program is rebuilt against them as <name>_tests<suffix> and registered as test <name><suffix>.
# Call it after every module and EXTRA target is defined.
function(vontra_sanitized_variants suffix)
  cmake_parse_arguments(V "" "" "FLAGS;EXTRA;TEST_ENVIRONMENT" ${ARGN})
  get_property(modules GLOBAL PROPERTY VONTRA_MODULES)
  set(all ${modules} ${V_EXTRA})

  # A link item named after one of ours (also inside $<LINK_ONLY:...>) points at its variant.
  function(vontra_variant_links out items)
    set(mapped)
    foreach(item IN LISTS items)
      foreach(t IN LISTS all)
        if(item STREQUAL t)
          set(item ${t}${suffix})
          break()
        elseif(item STREQUAL "$<LINK_ONLY:${t}>")
          set(item "$<LINK_ONLY:${t}${suffix}>")
          break()
        endif()
      endforeach()
      list(APPEND mapped "${item}")
    endforeach()
    set(${out} "${mapped}" PARENT_SCOPE)
  endfunction()

  foreach(name IN LISTS all)
    get_target_property(type ${name} TYPE)
    set(variant ${name}${suffix})
    if(type STREQUAL "INTERFACE_LIBRARY")
      add_library(${variant} INTERFACE)
      set(copied)
    else()
      get_target_property(srcs ${name} SOURCES)
      get_target_property(src_dir ${name} SOURCE_DIR)
      set(abs_srcs)
      set(generated OFF)
      foreach(s IN LISTS srcs)
        if(NOT IS_ABSOLUTE ${s})
          set(s ${src_dir}/${s})
        endif()
        if(NOT s MATCHES "\\.cc$")
          set(generated ON)
        endif()
        list(APPEND abs_srcs ${s})
      endforeach()
      add_library(${variant} STATIC ${abs_srcs})
      if(generated)
        add_dependencies(${variant} ${name})  # its generated headers come from the plain target's rules
      endif()
      set(copied INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(links ${name} LINK_LIBRARIES)
      if(links)
        vontra_variant_links(mapped "${links}")
        set_property(TARGET ${variant} PROPERTY LINK_LIBRARIES "${mapped}")
      endif()
    endif()
    list(APPEND copied INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
    foreach(p IN LISTS copied)
      get_target_property(v ${name} ${p})
      if(v)
        set_property(TARGET ${variant} PROPERTY ${p} "${v}")
      endif()
    endforeach()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${variant} PRIVATE ${V_FLAGS})
    endif()
    get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
    if(links)
      vontra_variant_links(mapped "${links}")
      set_property(TARGET ${variant} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
    endif()
    # Whatever links a variant is linked with the sanitizer runtimes.
    target_link_options(${variant} INTERFACE ${V_FLAGS})

    get_target_property(tests ${name} VONTRA_TEST_PROGRAM)
    if(tests)
      get_target_property(test_srcs ${tests} SOURCES)
      get_target_property(test_links ${tests} LINK_LIBRARIES)
      vontra_variant_links(mapped "${test_links}")
      add_executable(${tests}${suffix} ${test_srcs})
      target_link_libraries(${tests}${suffix} PRIVATE ${mapped})
      get_target_property(test_opts ${tests} COMPILE_OPTIONS)
      target_compile_options(${tests}${suffix} PRIVATE ${V_FLAGS} ${test_opts})
      add_test(NAME ${name}${suffix} COMMAND ${tests}${suffix})
      set_tests_properties(${name}${suffix} PROPERTIES TIMEOUT 600 LABELS sanitized
                           ENVIRONMENT "${V_TEST_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
