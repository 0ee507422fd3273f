# The distributions, both written by the default build:
#   ovra-<version>.tar.gz             the Octave package ('pkg install'),
#   ovra_mex-<version>-matlab.zip     the MATLAB bundle of both prebuilt
#                                     plug-ins (when both are built),
# and their tests: the package installed into a private Octave prefix, the
# in-host build script in a clean copy of the sources, the bundle's contents
# and the runtime the MATLAB plug-ins need.
file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION OVRA_VERSION LIMIT_COUNT 1)
string(STRIP "${OVRA_VERSION}" OVRA_VERSION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/VERSION
  ${PROJECT_SOURCE_DIR}/octave/ovra_mex.m ${PROJECT_SOURCE_DIR}/octave/ovra.m ${PROJECT_SOURCE_DIR}/NEWS)
if(NOT OVRA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION holds '${OVRA_VERSION}', not a version such as 1.0.0")
endif()
# Both help texts name the version, and NEWS begins with it: each must be the
# one in VERSION.
foreach(f ovra_mex ovra ovra_blocks)
  file(STRINGS ${PROJECT_SOURCE_DIR}/octave/${f}.m OVRA_HELP_VERSION REGEX "^% ${f} version ")
  if(NOT OVRA_HELP_VERSION MATCHES "^% ${f} version ${OVRA_VERSION}[,.]")
    message(FATAL_ERROR "octave/${f}.m names '${OVRA_HELP_VERSION}' but VERSION holds ${OVRA_VERSION}: make its version line \"% ${f} version ${OVRA_VERSION}, ...\"")
  endif()
endforeach()
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS OVRA_NEWS_VERSION REGEX "^Version " LIMIT_COUNT 1)
if(NOT OVRA_NEWS_VERSION STREQUAL "Version ${OVRA_VERSION}")
  message(FATAL_ERROR "NEWS begins with '${OVRA_NEWS_VERSION}' but VERSION holds ${OVRA_VERSION}: give the new version its entry \"Version ${OVRA_VERSION}\" on top")
endif()

set(OVRA_PKG ${CMAKE_BINARY_DIR}/ovra-${OVRA_VERSION}.tar.gz)
set(OVRA_DIST ${CMAKE_BINARY_DIR}/ovra_mex-${OVRA_VERSION}-matlab.zip)
set(MAKE_PACKAGE ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DOUT=${CMAKE_BINARY_DIR}
    -DVERSION=${OVRA_VERSION})
file(GLOB OVRA_PKG_FILES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/core/* ${PROJECT_SOURCE_DIR}/mex/* ${PROJECT_SOURCE_DIR}/octave/pkg/*)
set(OVRA_FRONT_FILES ${PROJECT_SOURCE_DIR}/octave/ovra.m ${PROJECT_SOURCE_DIR}/octave/ovra_blocks.m
    ${PROJECT_SOURCE_DIR}/octave/ovra_mex.m
    ${PROJECT_SOURCE_DIR}/octave/ovra_demo.m ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/octave/pkg/CITATION.in ${PROJECT_SOURCE_DIR}/cmake/make_package.cmake)
add_custom_command(OUTPUT ${OVRA_PKG}
  COMMAND ${MAKE_PACKAGE} -DKIND=pkg -P ${PROJECT_SOURCE_DIR}/cmake/make_package.cmake
  DEPENDS ${OVRA_PKG_FILES} ${OVRA_FRONT_FILES}
  COMMENT "Octave package ovra-${OVRA_VERSION}.tar.gz")
add_custom_target(ovra_pkg ALL DEPENDS ${OVRA_PKG})

set(OVRA_MEXA64 $<TARGET_FILE:ovra_mex_mexa64>)
set(OVRA_MEXW64 ${MEXW64_BIN}/ovra_mex.mexw64)
file(GLOB OVRA_MATLAB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/octave/matlab/*)
if(TARGET ovra_mex_mexa64 AND TARGET ovra_mexw64)
  add_custom_command(OUTPUT ${OVRA_DIST}
    COMMAND ${MAKE_PACKAGE} -DKIND=dist -DMEXA64=${OVRA_MEXA64} -DMEXW64=${OVRA_MEXW64}
            -P ${PROJECT_SOURCE_DIR}/cmake/make_package.cmake
    DEPENDS ${OVRA_MEXA64} ${OVRA_MEXW64} ${OVRA_FRONT_FILES} ${OVRA_MATLAB_FILES}
    COMMENT "MATLAB bundle ovra_mex-${OVRA_VERSION}-matlab.zip")
  add_custom_target(ovra_dist ALL DEPENDS ${OVRA_DIST})
  add_dependencies(ovra_dist ovra_pkg ovra_mex_mexa64 ovra_mexw64)
  set(OVRA_HAVE_DIST ON)
endif()

if(NOT OVRA_TESTS)
  return()
endif()

# Octave, with a HOME of the test's own: nothing of the user's is read or written.
set(PKG_TEST_DIR ${CMAKE_BINARY_DIR}/package_tests)
if(OVRA_HAVE_OCTAVE AND OVRA_OCTAVE_CLI)
  foreach(t pkg_install pkg_makefile ovra_build)
    add_test(NAME package.${t}
      COMMAND ${CMAKE_COMMAND} -E env HOME=${PKG_TEST_DIR}/${t}/home OVRA_DYNAMIC=0
              ${OVRA_OCTAVE_CLI} --no-gui --norc --quiet --no-window-system --no-history
              --eval "addpath('${PROJECT_SOURCE_DIR}/tests/package'); test_${t}('${PROJECT_SOURCE_DIR}', '${OVRA_PKG}', '${PKG_TEST_DIR}/${t}')")
    set_tests_properties(package.${t} PROPERTIES TIMEOUT 300)
  endforeach()
endif()

if(TARGET ovra_mex_mexa64 AND CMAKE_OBJDUMP)
  add_test(NAME mexa64.runtime
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/plugin/check_runtime.sh ${CMAKE_OBJDUMP} ${OVRA_MEXA64})
endif()
if(TARGET ovra_mexw64 AND OVRA_MINGW_OBJDUMP)
  add_test(NAME mexw64.runtime
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/plugin/check_runtime.sh ${OVRA_MINGW_OBJDUMP} ${OVRA_MEXW64})
endif()
if(OVRA_HAVE_DIST)
  set(bundle_octave)
  if(OVRA_OCTAVE_CLI)
    set(bundle_octave ${OVRA_OCTAVE_CLI})
  endif()
  add_test(NAME package.matlab_bundle
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/package/check_bundle.sh ${OVRA_DIST}
            ${PROJECT_SOURCE_DIR} ${OVRA_MEXA64} ${OVRA_MEXW64} ${PKG_TEST_DIR}/bundle
            ${bundle_octave})
  set_tests_properties(package.matlab_bundle PROPERTIES FIXTURES_SETUP matlab_bundle)
  # The Linux plug-in as the bundle holds it, loaded against the substitute
  # host's libraries in both layouts.
  if(TARGET plugin_mexa64)
    set(BUNDLED_MEXA64 ${PKG_TEST_DIR}/bundle/ovra_mex-${OVRA_VERSION}/ovra_mex.mexa64)
    foreach(layout plain versioned)
      if(layout STREQUAL "plain")
        set(dir ${SUBHOST_DIR})
      else()
        set(dir ${SUBHOST_VERSIONED_DIR})
      endif()
      add_test(NAME package.matlab_bundle_mexa64_${layout}
        COMMAND plugin_mexa64 --host-layout=${layout} --plugin=${BUNDLED_MEXA64})
      set_tests_properties(package.matlab_bundle_mexa64_${layout} PROPERTIES
        FIXTURES_REQUIRED matlab_bundle ENVIRONMENT LD_LIBRARY_PATH=${dir})
    endforeach()
  endif()
endif()
