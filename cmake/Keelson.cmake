# Build helpers shared by every library, test and benchmark of the tree.
#
#   ks_library(NAME [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
#       One static library per directory; its headers are included as
#       "keelson/<dir>/<file>.hpp" or "src/<Dir>/<file>.hpp" from the top of the tree.
#       Without SOURCES it takes every .cpp file of the directory.
#   ks_tests(NAME [SOURCES ...] [DEPS ...] [ALONE Suite.Test ...])
#       A GoogleTest executable registered with CTest; without SOURCES every .cpp file
#       of the current folder (call it from <dir>/tests/CMakeLists.txt). The tests named
#       in ALONE run with no other test beside them (RUN_SERIAL): they change what every
#       process of the machine sees, or cannot be made to wait on what a loaded machine
#       does late (say why where they are named).
#   ks_benchmark(NAME SOURCES ... [DEPS ...])
#       A Google Benchmark executable run by `make bench`.

set(KS_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Woverloaded-virtual -Wno-unused-parameter)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KS_WARNINGS -Wshadow=local)
  # GCC 12 reports std::string concatenation in optimised builds as overlapping copies.
  list(APPEND KS_WARNINGS -Wno-restrict)
endif()

add_library(ks_build_options INTERFACE)
target_compile_options(ks_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${KS_WARNINGS}>)
target_include_directories(ks_build_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_definitions(ks_build_options INTERFACE VANESIM_VERSION="${PROJECT_VERSION}")
# The source tree's data folder is known only to the code and tests that look for it, so the
# other objects of the tree compile the same wherever the tree is checked out (and ccache,
# when present, shares them between checkouts).
add_library(ks_source_data_dir INTERFACE)
target_compile_definitions(ks_source_data_dir INTERFACE VANESIM_SOURCE_DATA_DIR="${VANESIM_DATA_DIR}")
# The undefined-behaviour checks leave out the null and alignment checks of every memory
# access: the address sanitizer reports a null dereference itself, x86 reads unaligned data,
# and their descriptors were two thirds of each program's size (a full sanitizer build and its
# fuzz build must fit a CI machine's disk).
set(KS_UBSAN_SKIPPED -fno-sanitize=null,alignment)
if(VANESIM_SANITIZE)
  target_compile_options(ks_build_options INTERFACE -fsanitize=address,undefined
      ${KS_UBSAN_SKIPPED} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(ks_build_options INTERFACE -fsanitize=address,undefined)
  # Every program of the build carries the sanitizers' default options; in a static library
  # the copy is never pulled in (the program's own defines the symbol).
  target_sources(ks_build_options INTERFACE ${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
endif()
# Casts of out-of-range doubles to integers are undefined, and gcc's "undefined" group leaves
# their check out. Code converting script numbers to integers adds it where it is cheap
# (target_compile_options(... ${KS_FLOAT_CAST_CHECK})); its tests then run under it.
set(KS_FLOAT_CAST_CHECK "")
if(VANESIM_SANITIZE)
  set(KS_FLOAT_CAST_CHECK -fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow)
endif()
# Each executable carries the debug information of everything it links; written compressed it
# takes a fraction of the disk. Debuggers and the sanitizers' symbolizer read it as they read
# plain sections. The objects are written compressed too.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz KS_COMPILER_COMPRESSES_DEBUG_INFO)
if(KS_COMPILER_COMPRESSES_DEBUG_INFO)
  target_compile_options(ks_build_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-gz>)
endif()
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" KS_LINKER_COMPRESSES_DEBUG_INFO)
if(KS_LINKER_COMPRESSES_DEBUG_INFO)
  target_link_options(ks_build_options INTERFACE -Wl,--compress-debug-sections=zlib)
endif()
# The sanitizer builds' executables hold tens of megabytes of relative relocations each (every
# pointer in their instrumented data); packed, the table shrinks to a small bitmap and an
# executable to about two thirds of its size.
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KS_LINKER_PACKS_RELOCATIONS)
if(KS_LINKER_PACKS_RELOCATIONS)
  target_link_options(ks_build_options INTERFACE -Wl,-z,pack-relative-relocs)
endif()
if(VANESIM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANESIM_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(VANESIM_FUZZ_COVERAGE)
    # Line coverage of what the fuzz targets reach (fuzz/run.sh coverage), without sanitizers.
    target_compile_options(ks_build_options INTERFACE -fsanitize=fuzzer-no-link
        -fprofile-instr-generate -fcoverage-mapping)
    target_link_options(ks_build_options INTERFACE -fprofile-instr-generate)
  else()
    # Every object carries the fuzzer's coverage counters; only the fuzz targets link its driver.
    target_compile_options(ks_build_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        ${KS_UBSAN_SKIPPED} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(ks_build_options INTERFACE -fsanitize=address,undefined)
  endif()
endif()
if(VANESIM_TSAN)
  target_compile_options(ks_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ks_build_options INTERFACE -fsanitize=thread)
endif()

function(ks_library name)
  cmake_parse_arguments(KS "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT KS_SOURCES)
    # By default a library is every .cpp file of its directory.
    file(GLOB KS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${KS_SOURCES})
  target_link_libraries(${name} PUBLIC ks_build_options ${KS_DEPS} PRIVATE ${KS_PRIVATE_DEPS})
endfunction()

function(ks_tests name)
  if(NOT VANESIM_TESTS)
    return()
  endif()
  cmake_parse_arguments(KS "" "" "SOURCES;DEPS;ALONE" ${ARGN})
  if(NOT KS_SOURCES)
    # By default a test program is every .cpp file of the tests/ folder.
    file(GLOB KS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${KS_SOURCES})
  target_link_libraries(${name} PRIVATE ks_build_options ${KS_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KS_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # Every test program runs with a temporary home folder of its own.
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/keelson/testing/own_home.cpp)
  target_link_libraries(${name} PRIVATE ks_source_data_dir keelson_platform)
  if(KS_ALONE)
    list(JOIN KS_ALONE ":" alone)
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60 TEST_FILTER "-${alone}")
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60 TEST_FILTER "${alone}" PROPERTIES RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

function(ks_benchmark name)
  cmake_parse_arguments(KS "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KS_SOURCES})
  target_link_libraries(${name} PRIVATE ks_build_options ${KS_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KS_BENCHMARKS ${name})
endfunction()

# Adds every direct subdirectory of the current directory that has a CMakeLists.txt,
# in name order, so a new library needs no edit of a shared list.
function(ks_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
