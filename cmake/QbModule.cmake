# qb_module(NAME <name> SOURCES <files...> [DEPS <modules...>] [LIBS <targets...>])
#
# One static library per module. DEPS names the modules this one loads; only
# those are linked, which keeps the layering visible. LIBS names outside
# libraries (the qb_* interface targets of the top-level CMakeLists).
set(QB_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2)

function(qb_module)
  cmake_parse_arguments(QB "" "NAME" "SOURCES;DEPS;LIBS" ${ARGN})
  if(NOT QB_NAME)
    message(FATAL_ERROR "qb_module: NAME is required")
  endif()
  add_library(${QB_NAME} STATIC ${QB_SOURCES})
  target_include_directories(${QB_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${QB_NAME} PRIVATE ${QB_WARNINGS})
  target_link_libraries(${QB_NAME} PUBLIC ${QB_DEPS} ${QB_LIBS} nlohmann_json::nlohmann_json)
endfunction()

# qb_test(NAME <name> SOURCES <files...> [DEPS <modules...>])
#
# One GoogleTest executable, registered with CTest test by test.
function(qb_test)
  cmake_parse_arguments(QB "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${QB_NAME} ${QB_SOURCES})
  target_compile_options(${QB_NAME} PRIVATE ${QB_WARNINGS})
  target_link_libraries(${QB_NAME} PRIVATE ${QB_DEPS} qb_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${QB_NAME} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "NO_COLOR=1")
endfunction()
