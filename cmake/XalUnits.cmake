# Helpers that give every unit the same shape.
#   xal_library(NAME target [LAYER layer] [SOURCES ...] [DEPS ...])
#                                                       sources default to *.cc of the folder
#   xal_program(NAME exe [LAYER layer] SOURCES ... [DEPS ...])  lands in build/bin
#   xal_layer(target layer)                             the layer of a target made otherwise
#   xal_test(NAME exe SOURCES ... [DEPS ...] [LABELS ...]) one ctest entry per binary
#   xal_bench(NAME exe SOURCES ... [DEPS ...])          lands in build/bench
#   xal_fuzz(NAME target SOURCES ... [DEPS ...])        libFuzzer target of the fuzz tree, lands in
#                                                       <tree>/fuzz/<target>

set(XAL_WARNINGS -Wall -Wextra)

# The layers, from the bottom of the data flow up. Every unit under src/ and platform/ declares
# its own (LAYER) and may include and link only units of its layer or below; tests, benchmarks
# and tools/ stand outside the layers. scripts/check-includes checks the include graph against
# the units, their links and layers, and every tree runs that check before it compiles
# (xal_include_check, below): a wrong include fails the build at once.
set(XAL_LAYERS platform runtime tables link cairndb statecache apps cli top)
option(XAL_CHECK_INCLUDES "Check the include graph against the units before compiling" ON)
set(_XAL_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-includes)
cmake_path(NORMAL_PATH _XAL_CHECK_INCLUDES)

# The sanitizer trees link every unit as a shared library: each of their few hundred test
# binaries would otherwise carry its own copy of the daemon and of its sanitizer data (tens of
# gigabytes a tree, and as many minutes of linking). The release, benchmark and fuzz trees stay
# static.
if(XAL_SANITIZE OR XAL_TSAN)
  set(XAL_LIBRARY_KIND SHARED)
else()
  set(XAL_LIBRARY_KIND STATIC)
endif()
if(XAL_WERROR)
  list(APPEND XAL_WARNINGS -Werror)
endif()
# clang's analysis of the lock annotations (platform/xallog/ThreadAnnotations.h) in a clang tree,
# at the cost of its compiles; scripts/check-thread-safety checks any tree without building it.
option(XAL_THREAD_SAFETY "With clang: check the lock annotations (-Wthread-safety)" OFF)
if(XAL_THREAD_SAFETY AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND XAL_WARNINGS -Wthread-safety -Wthread-safety-beta)
endif()

function(_xal_common target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${XAL_WARNINGS}>)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${XAL_GEN_DIR})
endfunction()

function(xal_layer target layer)
  if(NOT layer IN_LIST XAL_LAYERS)
    message(FATAL_ERROR "${target}: the layer '${layer}' is none of ${XAL_LAYERS}")
  endif()
  set_property(TARGET ${target} PROPERTY XAL_LAYER ${layer})
endfunction()

function(xal_library)
  cmake_parse_arguments(A "" "NAME;LAYER" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  if(A_SOURCES)
    add_library(${A_NAME} ${XAL_LIBRARY_KIND} ${A_SOURCES})
    _xal_common(${A_NAME})
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${XAL_GEN_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
  if(A_LAYER)
    xal_layer(${A_NAME} ${A_LAYER})
  endif()
endfunction()

function(xal_program)
  cmake_parse_arguments(A "" "NAME;LAYER" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  _xal_common(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  if(A_LAYER)
    xal_layer(${A_NAME} ${A_LAYER})
  endif()
endfunction()

# VARIANT name with VARIANT_ENV settings: each test runs a second time, as <test>_<name>, with
# those settings added to its environment.
function(xal_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT;VARIANT" "SOURCES;DEPS;LABELS;VARIANT_ENV" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  _xal_common(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${A_NAME} COMMAND ${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${A_NAME} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "XAL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;XAL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(A_LABELS)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_VARIANT)
    add_test(NAME ${A_NAME}_${A_VARIANT} COMMAND ${A_NAME})
    set_tests_properties(${A_NAME}_${A_VARIANT} PROPERTIES TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "XAL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;XAL_SOURCE_DIR=${CMAKE_SOURCE_DIR};${A_VARIANT_ENV}")
    if(A_LABELS)
      set_tests_properties(${A_NAME}_${A_VARIANT} PROPERTIES LABELS "${A_LABELS}")
    endif()
  endif()
endfunction()

function(xal_bench)
  if(NOT XAL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  _xal_common(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

function(xal_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${A_NAME} ${A_SOURCES})
  _xal_common(fuzz_${A_NAME})
  target_link_libraries(fuzz_${A_NAME} PRIVATE ${A_DEPS})
  target_link_options(fuzz_${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${A_NAME} PROPERTIES OUTPUT_NAME ${A_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# One test binary per *_test.cc of the current folder, named PREFIX_<stem>.
function(xal_test_dir)
  cmake_parse_arguments(A "" "PREFIX;TIMEOUT;VARIANT" "DEPS;LABELS;VARIANT_ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(SORT tests)
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    xal_test(NAME ${A_PREFIX}_${stem} SOURCES ${t} DEPS ${A_DEPS} TIMEOUT ${A_TIMEOUT} LABELS ${A_LABELS}
             VARIANT ${A_VARIANT} VARIANT_ENV ${A_VARIANT_ENV})
  endforeach()
endfunction()

# The unit graph, for scripts/check-includes: the layers, every target of the tree with its type,
# folder, layer, sources, links (LINK_LIBRARIES, INTERFACE_LINK_LIBRARIES: the project's own
# targets) and the include folders it exports beyond the common ones, one tab-separated record a
# line, written to <build>/xal-units.tsv once every folder has been read (only when it changed,
# so that the check does not run again for nothing). Then the check itself: one run of
# scripts/check-includes over the tree's units that every compiling target waits for; it runs
# again when the units file or a file it read changes (its depfile).
function(_xal_write_units)
  # The include folders every unit has (_xal_common), in the compiler's order.
  set(common_dirs ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${XAL_GEN_DIR})
  set(out "top\t${CMAKE_SOURCE_DIR}\n")
  foreach(d ${common_dirs})
    string(APPEND out "search\t${d}\n")
  endforeach()
  string(REPLACE ";" "\t" layers "${XAL_LAYERS}")
  string(APPEND out "layers\t${layers}\n")
  set(checked)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(src_dir ${t} SOURCE_DIR)
      string(APPEND out "target\t${t}\t${type}\t${src_dir}\n")
      get_target_property(layer ${t} XAL_LAYER)
      if(layer)
        string(APPEND out "layer\t${t}\t${layer}\n")
      endif()
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND checked ${t})
      endif()
      foreach(prop SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(items ${t} ${prop})
        if(NOT items)
          continue()
        endif()
        foreach(item ${items})
          if(prop STREQUAL "SOURCES")
            get_filename_component(item ${item} ABSOLUTE BASE_DIR ${src_dir})
          elseif(prop STREQUAL "INTERFACE_INCLUDE_DIRECTORIES")
            if(item IN_LIST common_dirs)
              continue()
            endif()
          else()
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
            if(NOT TARGET ${item})
              continue()
            endif()
            get_target_property(imported ${item} IMPORTED)
            if(imported)
              continue()
            endif()
          endif()
          string(APPEND out "${prop}\t${t}\t${item}\n")
        endforeach()
      endforeach()
    endforeach()
  endwhile()
  set(units ${CMAKE_BINARY_DIR}/xal-units.tsv)
  set(old "")
  if(EXISTS ${units})
    file(READ ${units} old)
  endif()
  if(NOT old STREQUAL out)
    file(WRITE ${units} "${out}")
  endif()

  if(NOT XAL_CHECK_INCLUDES)
    return()
  endif()
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(WARNING "No python3: the build does not check the include graph")
    return()
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/xal-include-check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${_XAL_CHECK_INCLUDES} --build ${CMAKE_BINARY_DIR} --stamp ${stamp}
    DEPENDS ${_XAL_CHECK_INCLUDES} ${units}
    DEPFILE ${stamp}.d
    COMMENT "Checking the include graph against the units (scripts/check-includes)"
    VERBATIM)
  add_custom_target(xal_include_check ALL DEPENDS ${stamp})
  foreach(t ${checked})
    add_dependencies(${t} xal_include_check)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _xal_write_units)
