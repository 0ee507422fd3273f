# Writes one of the two distributions (cmake -P, run by the build):
#   -DKIND=pkg   the Octave package <OUT>/ovra-<version>.tar.gz: DESCRIPTION,
#                COPYING, NEWS, CITATION, INDEX, inst/ (ovra, the help file,
#                the demo) and src/ (sources, the list of build settings, the
#                Makefile for mkoctfile);
#   -DKIND=dist  the MATLAB bundle <OUT>/ovra_mex-<version>-matlab.zip: one
#                folder with both prebuilt plug-ins (-DMEXA64=, -DMEXW64=),
#                ovra, the help file, the demo, Contents.m,
#                resources/functionSignatures.json, a README for MATLAB
#                users, NEWS, CITATION and LICENSE.
# -DROOT= is the source tree, -DVERSION= the version.
foreach(v KIND ROOT OUT VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make_package: -D${v}= is missing")
  endif()
endforeach()

# The date of the release; SOURCE_DATE_EPOCH fixes it for a reproducible build.
string(TIMESTAMP OVRA_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP OVRA_YEAR "%Y" UTC)
set(OVRA_VERSION ${VERSION})
set(front ${ROOT}/octave/ovra.m ${ROOT}/octave/ovra_blocks.m ${ROOT}/octave/ovra_mex.m
          ${ROOT}/octave/ovra_demo.m)

if(KIND STREQUAL "pkg")
  set(name ovra-${VERSION})
  set(archive ${OUT}/${name}.tar.gz)
  set(stage ${OUT}/package/${name})
  file(REMOVE_RECURSE ${stage})
  configure_file(${ROOT}/octave/pkg/DESCRIPTION.in ${stage}/DESCRIPTION @ONLY)
  configure_file(${ROOT}/octave/pkg/CITATION.in ${stage}/CITATION @ONLY)
  file(COPY ${ROOT}/octave/pkg/INDEX ${ROOT}/NEWS DESTINATION ${stage})
  configure_file(${ROOT}/LICENSE ${stage}/COPYING COPYONLY)
  file(COPY ${front} DESTINATION ${stage}/inst)
  file(COPY ${ROOT}/octave/pkg/Makefile DESTINATION ${stage}/src)
  # Every source and header of the solver core and the host binding.
  file(GLOB core_files ${ROOT}/core/*.cpp ${ROOT}/core/*.h)
  file(GLOB mex_files ${ROOT}/mex/*.cpp ${ROOT}/mex/*.h ${ROOT}/mex/*.map
                      ${ROOT}/mex/plugin_builds.txt)
  file(COPY ${core_files} DESTINATION ${stage}/src/core)
  file(COPY ${mex_files} DESTINATION ${stage}/src/mex)
elseif(KIND STREQUAL "dist")
  set(name ovra_mex-${VERSION})
  set(archive ${OUT}/${name}-matlab.zip)
  set(stage ${OUT}/bundle/${name})
  file(REMOVE_RECURSE ${stage})
  # MATLAB's ver reads the date as dd-Mmm-yyyy.
  string(TIMESTAMP OVRA_CONTENTS_DATE "%d-%b-%Y" UTC)
  configure_file(${ROOT}/octave/matlab/Contents.m.in ${stage}/Contents.m @ONLY)
  configure_file(${ROOT}/octave/matlab/README.md.in ${stage}/README.md @ONLY)
  configure_file(${ROOT}/octave/pkg/CITATION.in ${stage}/CITATION @ONLY)
  file(COPY ${ROOT}/octave/matlab/functionSignatures.json DESTINATION ${stage}/resources)
  file(COPY ${MEXA64} ${MEXW64} ${front} ${ROOT}/NEWS ${ROOT}/LICENSE DESTINATION ${stage})
else()
  message(FATAL_ERROR "make_package: KIND is pkg or dist, not '${KIND}'")
endif()

# Archived from the folder above the stage, so that it unpacks into one folder.
get_filename_component(parent ${stage} DIRECTORY)
file(REMOVE ${archive})
if(KIND STREQUAL "pkg")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${archive} --format=gnutar ${name}
                  WORKING_DIRECTORY ${parent} RESULT_VARIABLE failed)
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip ${name}
                  WORKING_DIRECTORY ${parent} RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "make_package: could not write ${archive}")
endif()
message(STATUS "wrote ${archive}")
