# Ctrl-C during a run (mex/interrupt.cpp, among every plug-in's sources), and,
# as the library ovra_interrupt over the substitute host, into everything else
# that links a solver core. The MATLAB plug-ins poll utIsInterruptPending of
# the host library libut; OVRA_NO_INTERRUPT_POLL compiles the poll out.
option(OVRA_NO_INTERRUPT_POLL "MATLAB plug-ins: do not poll libut for Ctrl-C" OFF)

add_library(ovra_interrupt STATIC ${INTERRUPT_SOURCES})
target_include_directories(ovra_interrupt PUBLIC core mex)
foreach(v ${OVRA_VARIANTS})
  target_link_libraries(ovracore_${v} PUBLIC ovra_interrupt)
endforeach()

if(TARGET ovra_mex_mexa64)
  if(OVRA_NO_INTERRUPT_POLL)
    target_compile_definitions(ovra_mex_mexa64 PRIVATE OVRA_NO_INTERRUPT_POLL)
  endif()
  if(OVRA_MATLAB_LIBDIR)
    set(UT_LIB ${OVRA_MATLAB_LIBDIR}/libut.so)
  else()
    # Like libmex, the substitute libut holds no code: libmx carries the query.
    add_library(subhost_ut SHARED subhost/empty.cpp)
    set_target_properties(subhost_ut PROPERTIES OUTPUT_NAME ut
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/subhost)
    set(UT_LIB subhost_ut)
  endif()
  target_link_libraries(ovra_mex_mexa64 PRIVATE -Wl,--no-as-needed ${UT_LIB} -Wl,--as-needed)
endif()
