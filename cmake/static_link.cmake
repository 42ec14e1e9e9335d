# The self-contained executable (VONTRA_STATIC_LINK): every third-party library is linked from its
# static archive, so that the executable needs only the C library's own objects at run time.
#
# vontra_static_link_prepare() runs before the packages are found: it asks the find modules for
# static archives, links libstdc++ and libgcc statically, and defines the three dependencies that
# Debian ships as shared libraries only from their Debian source packages (scripts/fetch-sources.sh
# unpacks them into VONTRA_THIRD_PARTY_DIR): simdjson (single-file form) and cpp-httplib (header-only
# form) compiled here, and {fmt} header-only. vontra_static_link_finish() runs after every target is
# defined and points each imported library that is still a shared object at its static archive.
# libunwind is built from its Debian source too: Debian's archive is not position-independent, and
# its C++ exception entry points would clash with libgcc's, which the executable uses.

set(VONTRA_THIRD_PARTY_DIR "" CACHE PATH "Where scripts/fetch-sources.sh unpacked the Debian source packages")

macro(vontra_static_link_prepare)
  if(NOT EXISTS "${VONTRA_THIRD_PARTY_DIR}/simdjson/singleheader/simdjson.cpp" OR
     NOT EXISTS "${VONTRA_THIRD_PARTY_DIR}/cpp-httplib/httplib.h")
    message(FATAL_ERROR "VONTRA_STATIC_LINK needs VONTRA_THIRD_PARTY_DIR filled by scripts/fetch-sources.sh")
  endif()
  # C library parts keep their shared objects even where glibc ships an archive of the same name.
  set(VONTRA_C_LIBRARY_PARTS c m dl pthread rt util resolv anl atomic)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS TRUE)
  set(Protobuf_USE_STATIC_LIBS TRUE)
  add_link_options(-static-libstdc++ -static-libgcc)
  # No build paths in the executable or its debug information: builds of one commit in different
  # folders come out the same.
  set(VONTRA_PREFIX_MAPS -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${VONTRA_THIRD_PARTY_DIR}=third_party)
  add_compile_options(${VONTRA_PREFIX_MAPS})
  # A ccache base folder would make the compiler's source paths relative, past those maps.
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR= ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endif()
  endforeach()

  add_library(vontra_third_party_simdjson STATIC ${VONTRA_THIRD_PARTY_DIR}/simdjson/singleheader/simdjson.cpp)
  target_include_directories(vontra_third_party_simdjson SYSTEM PUBLIC ${VONTRA_THIRD_PARTY_DIR}/simdjson/singleheader)
  target_compile_definitions(vontra_third_party_simdjson PUBLIC SIMDJSON_THREADS_ENABLED=1)
  add_library(simdjson::simdjson INTERFACE IMPORTED GLOBAL)
  set_target_properties(simdjson::simdjson PROPERTIES INTERFACE_LINK_LIBRARIES vontra_third_party_simdjson)

  add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
  set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

  # Found by name in sdk/ with pkg_check_modules, which keeps a target that already exists.
  find_package(PkgConfig REQUIRED)
  include(ExternalProject)
  set(unwind_prefix ${PROJECT_BINARY_DIR}/third_party/libunwind)
  file(MAKE_DIRECTORY ${unwind_prefix}/include)
  string(JOIN " " unwind_prefix_maps ${VONTRA_PREFIX_MAPS})
  ExternalProject_Add(vontra_third_party_libunwind
    SOURCE_DIR ${VONTRA_THIRD_PARTY_DIR}/libunwind
    PREFIX ${unwind_prefix}/work
    INSTALL_DIR ${unwind_prefix}
    CONFIGURE_COMMAND <SOURCE_DIR>/configure --prefix=<INSTALL_DIR> --libdir=<INSTALL_DIR>/lib --enable-static
      --disable-shared --with-pic --disable-cxx-exceptions --disable-minidebuginfo --disable-zlibdebuginfo
      --disable-coredump --disable-ptrace --disable-setjmp --disable-tests --disable-documentation
      "CFLAGS=-O2 -g ${unwind_prefix_maps}"
    BUILD_COMMAND make -s
    INSTALL_COMMAND make -s install
    BUILD_BYPRODUCTS ${unwind_prefix}/lib/libunwind.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  add_library(PkgConfig::UNWIND STATIC IMPORTED GLOBAL)
  set_target_properties(PkgConfig::UNWIND PROPERTIES IMPORTED_LOCATION ${unwind_prefix}/lib/libunwind.a
    INTERFACE_INCLUDE_DIRECTORIES ${unwind_prefix}/include)
  add_dependencies(PkgConfig::UNWIND vontra_third_party_libunwind)

  pkg_check_modules(VONTRA_BROTLI REQUIRED libbrotlienc libbrotlidec)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::HTTPLIB PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${VONTRA_THIRD_PARTY_DIR}/cpp-httplib
    INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT;CPPHTTPLIB_BROTLI_SUPPORT"
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;${VONTRA_BROTLI_LINK_LIBRARIES}")
endmacro()

# The static archive beside a shared object ("libx.so.1.2" -> "libx.a"), or "" when there is none.
function(vontra_static_archive out path)
  set(${out} "" PARENT_SCOPE)
  if(path MATCHES "^(.*/)?(lib[^/]+)\\.so(\\.[0-9.]+)?$")
    set(archive "${CMAKE_MATCH_1}${CMAKE_MATCH_2}.a")
    if(EXISTS "${archive}")
      set(${out} "${archive}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# An archive needs the libraries its pkg-config file lists as private; they join the link line.
function(vontra_static_private_libs out archive)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(name "${archive}" NAME_WE)
  string(REGEX REPLACE "^lib" "" bare "${name}")
  foreach(module IN ITEMS ${name} ${bare})
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l ${module}
      OUTPUT_VARIABLE flags ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      set(libs)
      foreach(flag IN LISTS flags)
        string(REGEX REPLACE "^-l" "" lib "${flag}")
        if(lib STREQUAL bare OR lib IN_LIST VONTRA_C_LIBRARY_PARTS)
          if(NOT lib STREQUAL bare)
            list(APPEND libs ${lib})
          endif()
          continue()
        endif()
        find_library(found NAMES lib${lib}.a NO_CACHE)
        if(found)
          list(APPEND libs ${found})
        else()
          list(APPEND libs ${lib})  # a C library part: pthread, dl, m, rt
        endif()
        unset(found)
      endforeach()
      set(${out} "${libs}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

function(vontra_static_fix_target target)
  get_target_property(type ${target} TYPE)
  set(props INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props IMPORTED_LOCATION)
    foreach(config NONE NOCONFIG RELEASE RELWITHDEBINFO DEBUG MINSIZEREL)
      list(APPEND props IMPORTED_LOCATION_${config})
    endforeach()
  endif()
  foreach(prop IN LISTS props)
    get_target_property(value ${target} ${prop})
    if(NOT value)
      continue()
    endif()
    set(fixed)
    set(extra)
    foreach(item IN LISTS value)
      if(item MATCHES "\\.so(\\.[0-9.]+)?$")
        vontra_static_archive(archive "${item}")
        if(archive)
          set(item "${archive}")
          vontra_static_private_libs(private "${archive}")
          list(APPEND extra ${private})
        else()
          message(WARNING "no static archive for ${item} (${target}); it stays a shared library")
        endif()
      endif()
      # A library by name ("re2", "-lre2" as gRPC's re2::re2 has it) gets its archive too.
      if(item MATCHES "^(-l)?([A-Za-z0-9_+-]+)$" AND NOT TARGET "${item}")
        set(name ${CMAKE_MATCH_2})
        if(NOT name IN_LIST VONTRA_C_LIBRARY_PARTS)
          find_library(found NAMES lib${name}.a NO_CACHE)
          if(found)
            set(item "${found}")
          endif()
          unset(found)
        endif()
      endif()
      list(APPEND fixed "${item}")
    endforeach()
    set_target_properties(${target} PROPERTIES ${prop} "${fixed}")
    if(extra)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${extra})
    endif()
    foreach(item IN LISTS fixed extra)
      if(item MATCHES "\\.a$")
        set_property(GLOBAL APPEND PROPERTY VONTRA_STATIC_ARCHIVES "${item}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(vontra_static_link_finish_dir dir)
  get_property(imported DIRECTORY ${dir} PROPERTY IMPORTED_TARGETS)
  foreach(target IN LISTS imported)
    vontra_static_fix_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vontra_static_link_finish_dir(${sub})
  endforeach()
endfunction()

# An executable that exports its symbols (for the names in its stack traces) exports its own code's
# only: the third-party archives' symbols would double the size of its dynamic symbol table.
function(vontra_static_hide_exports dir archives)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(exports ${target} ENABLE_EXPORTS)
    if(exports)
      target_link_options(${target} PRIVATE "LINKER:--exclude-libs,${archives}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vontra_static_hide_exports(${sub} "${archives}")
  endforeach()
endfunction()

function(vontra_static_link_finish)
  vontra_static_link_finish_dir(${PROJECT_SOURCE_DIR})
  get_property(archives GLOBAL PROPERTY VONTRA_STATIC_ARCHIVES)
  set(names libvontra_third_party_simdjson.a)
  foreach(archive IN LISTS archives)
    get_filename_component(name "${archive}" NAME)
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  string(JOIN ":" names ${names})
  vontra_static_hide_exports(${PROJECT_SOURCE_DIR} "${names}")
endfunction()
