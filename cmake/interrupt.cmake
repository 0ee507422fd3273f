# Ctrl-C during a run and the host services handed to the solver
# (mex/interrupt.cpp, mex/host_services.cpp, among every plug-in's sources), and,
# as the library ovra_interrupt over the substitute host, into everything else
# that links a solver core. The MATLAB plug-ins poll utIsInterruptPending of
# the host library libut; OVRA_NO_INTERRUPT_POLL compiles the poll out.
option(OVRA_NO_INTERRUPT_POLL "MATLAB plug-ins: do not poll libut for Ctrl-C" OFF)

add_library(ovra_interrupt STATIC ${INTERRUPT_SOURCES})
target_include_directories(ovra_interrupt PUBLIC core mex)
foreach(v ${OVRA_VARIANTS})
  target_link_libraries(ovracore_${v} PUBLIC ovra_interrupt)
endforeach()

if(TARGET ovra_mex_mexa64 AND OVRA_NO_INTERRUPT_POLL)
  target_compile_definitions(ovra_mex_mexa64 PRIVATE OVRA_NO_INTERRUPT_POLL)
endif()
