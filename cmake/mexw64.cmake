# The MATLAB plug-in for 64-bit Windows, ovra_mex.mexw64: the windows/
# sub-project cross-builds it with MinGW-w64, beside a substitute host of the
# same DLL names and a test harness; the tests run the harness under Wine.
# OVRA_MATLAB_WIN64_LIBDIR (<matlabroot>/extern/lib/win64/mingw64) links the
# plug-in against MATLAB's own libmx.lib, libmex.lib, libmwblas.lib and
# libut.lib.
option(OVRA_MEXW64 "Build the Windows plug-in when MinGW-w64 is present (tested when Wine is too)" ON)
if(NOT OVRA_MEXW64)
  return()
endif()
find_program(OVRA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(OVRA_MINGW_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
# Debian's wine64 package installs its launcher outside the PATH.
find_program(OVRA_WINE NAMES wine wine64 PATHS /usr/lib/wine)
set(OVRA_MATLAB_WIN64_LIBDIR "" CACHE PATH
    "Folder with MATLAB's libmx.lib, libmex.lib, libmwblas.lib and libut.lib for the Windows plug-in")

if(OVRA_MINGW_CXX)
  include(ExternalProject)
  set(MEXW64_DIR ${CMAKE_BINARY_DIR}/windows)
  set(MEXW64_BIN ${MEXW64_DIR}/bin)
  ExternalProject_Add(ovra_mexw64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/windows
    BINARY_DIR ${MEXW64_DIR}
    PREFIX ${MEXW64_DIR}/external
    CMAKE_CACHE_ARGS
      -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/windows/toolchain-mingw64.cmake
      -DOVRA_MINGW_CXX:FILEPATH=${OVRA_MINGW_CXX}
      -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
      -DOVRA_MATLAB_WIN64_LIBDIR:PATH=${OVRA_MATLAB_WIN64_LIBDIR}
      -DOVRA_NO_INTERRUPT_POLL:BOOL=${OVRA_NO_INTERRUPT_POLL}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${MEXW64_BIN}/ovra_mex.mexw64 ${MEXW64_BIN}/test_mexw64.exe)

  if(OVRA_TESTS AND OVRA_MINGW_OBJDUMP)
    add_test(NAME mexw64.binary_interface
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/check_mexw64.sh
              ${OVRA_MINGW_OBJDUMP} ${MEXW64_BIN}/ovra_mex.mexw64)
    # Linked against a MATLAB folder of import libraries that lacks libut.lib.
    add_test(NAME mexw64.matlab_libdir_without_libut
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/check_libdir_without_libut.sh
              ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR}/windows ${OVRA_MINGW_CXX}
              ${OVRA_MINGW_OBJDUMP} ${MEXW64_DIR}/lib ${CMAKE_BINARY_DIR}/mexw64_without_libut)
    set_tests_properties(mexw64.matlab_libdir_without_libut PROPERTIES TIMEOUT 300 COST 50)
  endif()

  if(OVRA_TESTS AND OVRA_WINE)
    # Wine in a prefix of its own inside the build tree, headless, quiet, with
    # no menu entries, .NET or HTML engine; HOME too stays in the build tree.
    set(WINE_HOME ${MEXW64_DIR}/winehome)
    set(WINE_RUN ${CMAKE_COMMAND} -E env --unset=DISPLAY
      WINEPREFIX=${MEXW64_DIR}/wineprefix WINEDEBUG=-all
      WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d HOME=${WINE_HOME}
      ${OVRA_WINE})
    # The first start of Wine creates the prefix, which takes several
    # seconds: it is done once, in the build, beside the compiling.
    set(WINE_READY ${MEXW64_DIR}/wineprefix.ready)
    add_custom_command(OUTPUT ${WINE_READY}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_HOME}
      COMMAND ${WINE_RUN} wineboot -i
      COMMAND ${CMAKE_COMMAND} -E touch ${WINE_READY}
      COMMENT "Preparing the Wine prefix for the Windows plug-in's tests")
    add_custom_target(mexw64_wineprefix ALL DEPENDS ${WINE_READY})
    add_test(NAME mexw64.plugin COMMAND ${WINE_RUN} ${MEXW64_BIN}/test_mexw64.exe)
    set_tests_properties(mexw64.plugin PROPERTIES TIMEOUT 120 COST 100)
  endif()

  # Built and run: what 'make test' asks for.
  if(OVRA_WINE)
    set(OVRA_HAVE_MEXW64 ON)
  endif()
endif()
