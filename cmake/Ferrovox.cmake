# fv_library(name [EXCLUDE file...] [DEPS lib...])
# A static library of every .cpp file of the calling folder (main.cpp and the
# EXCLUDE files aside); an interface library while the folder has none yet.
function(fv_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# Where tools/fetch-servers unpacks ProFTPD and pure-ftpd; tests and
# benchmarks that run them read it (the environment variable of the same name
# overrides it at run time).
set(FV_SERVERS_DIR "${CMAKE_SOURCE_DIR}/build/servers" CACHE PATH "Unpacked FTP servers of tools/fetch-servers")

# fv_test(name SOURCES file... LIBS lib... [LABELS label...])
# A GoogleTest program whose tests are registered with CTest one by one.
function(fv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    FV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FV_BINARY_DIR="${CMAKE_BINARY_DIR}" FV_SERVERS_DIR="${FV_SERVERS_DIR}")
  set(props ENVIRONMENT "FV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_LABELS)
    # Several labels become one, joined by "_": ctest -L takes a regular
    # expression, so -L threaded still finds "e2e_threaded" (a list would not
    # survive the discovery script).
    string(REPLACE ";" "_" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# fv_fuzz(name SOURCES file... LIBS lib...)
# A libFuzzer target, built into <build>/fuzz/ where tools/test-all finds it;
# its seed corpus lives in fuzz/seeds/<name without the fuzz_ prefix>/.
function(fv_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# fv_bench(name SOURCES file... LIBS lib...)
# A benchmark program, built into <build>/bench/; it prints figures and
# never fails a build.
function(fv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE FV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" FV_SERVERS_DIR="${FV_SERVERS_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
