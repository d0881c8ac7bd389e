# One library per module: Public/ is the include root, Private/ holds the sources,
# Tests/ holds the module's single GoogleTest executable.

set(DORMIK_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(dormik_module NAME)
	cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
	file(GLOB_RECURSE SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Private/*.cpp)
	# Shared, so that static registration (modules, reflected classes) always runs when the module is loaded.
	add_library(${NAME} SHARED ${SOURCES})
	target_include_directories(${NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/Public PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Private)
	target_link_libraries(${NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
	target_compile_options(${NAME} PRIVATE ${DORMIK_WARNINGS})
	if(DORMIK_SHIPPING)
		target_compile_definitions(${NAME} PUBLIC DORMIK_SHIPPING=1)
	endif()
endfunction()

# Tests/*.cpp become one executable, registered with CTest test by test.
function(dormik_module_tests NAME)
	cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
	if(NOT DORMIK_BUILD_TESTS)
		return()
	endif()
	file(GLOB_RECURSE SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
	if(NOT SOURCES)
		return()
	endif()
	add_executable(${NAME}Tests ${SOURCES})
	target_include_directories(${NAME}Tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Tests ${CMAKE_CURRENT_SOURCE_DIR}/Private)
	target_link_libraries(${NAME}Tests PRIVATE ${NAME} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
	target_compile_options(${NAME}Tests PRIVATE ${DORMIK_WARNINGS})
	include(GoogleTest)
	gtest_discover_tests(${NAME}Tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${NAME})
endfunction()
