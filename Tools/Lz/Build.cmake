# LZ and text-blob samples for the tests and the LZ benchmark (read at run time from the build tree).
set(RUVIO_LZ_SAMPLES_DIR ${RUVIO_GENERATED_DIR}/LzSamples)
add_custom_command(
  OUTPUT ${RUVIO_LZ_SAMPLES_DIR}/stamp
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_samples.py ${RUVIO_LZ_SAMPLES_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_samples.py ${CMAKE_CURRENT_LIST_DIR}/rvlz.py
          ${CMAKE_SOURCE_DIR}/Tools/TextTables/rvtextblob.py
  COMMENT "Making the LZ and text-blob samples"
  VERBATIM)
add_custom_target(LzSamples ALL DEPENDS ${RUVIO_LZ_SAMPLES_DIR}/stamp)
