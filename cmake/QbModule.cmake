# qb_module(NAME <name> SOURCES <files...> [DEPS <modules...>] [LIBS <targets...>])
#
# One static library per module. DEPS names the modules this one loads; only
# those are linked, which keeps the layering visible. LIBS names outside
# libraries (the qb_* interface targets of the top-level CMakeLists). Every
# module is recorded for the include check (qb_write_module_manifest).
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
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(entry "module ${QB_NAME} ${folder}\n")
  foreach(source ${QB_SOURCES})
    string(APPEND entry "source ${QB_NAME} ${source}\n")
  endforeach()
  foreach(dep ${QB_DEPS})
    string(APPEND entry "dep ${QB_NAME} ${dep}\n")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY QB_MODULE_MANIFEST "${entry}")
endfunction()

# qb_write_module_manifest(<file>)
#
# Writes every module recorded so far, one fact a line: "module <name>
# <folder under src>", "source <name> <file in that folder>", "dep <name>
# <module it loads>".
function(qb_write_module_manifest file)
  get_property(manifest GLOBAL PROPERTY QB_MODULE_MANIFEST)
  file(WRITE ${file} "${manifest}")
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
