# The language level and warnings of every build of these sources.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

# The flags, defines and host libraries of the plug-in builds come from the one
# list that the builds outside CMake read too: each "<build> <setting> = ..."
# line becomes the list OVRA_<BUILD>_<SETTING> (OVRA_GLNXA64_DEFINES, ...).
get_filename_component(OVRA_BUILDS_LIST ${CMAKE_CURRENT_LIST_DIR}/../mex/plugin_builds.txt ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OVRA_BUILDS_LIST})
file(STRINGS ${OVRA_BUILDS_LIST} _ovra_settings REGEX "^[a-z0-9]+ +[a-z]+ *=")
foreach(_line IN LISTS _ovra_settings)
  string(REGEX MATCH "^([a-z0-9]+) +([a-z]+) *= *(.*)$" _ "${_line}")
  string(TOUPPER "OVRA_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}" _name)
  separate_arguments(${_name} UNIX_COMMAND "${CMAKE_MATCH_3}")
endforeach()

# Results are fixed to the bit (signed zeros, NaN): no fused or reordered
# arithmetic (-ffp-contract=off -fno-fast-math, among OVRA_ALL_CXXFLAGS).
add_compile_options(${OVRA_ALL_CXXFLAGS})
