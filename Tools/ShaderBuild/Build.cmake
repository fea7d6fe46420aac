# The built-in shader packages of the Direct3D backends, stored in the engine as text blobs.
set(RUVIO_SHADER_BLOBS_SOURCE ${RUVIO_GENERATED_DIR}/RvShaderBlobs.cpp)
add_custom_command(
  OUTPUT ${RUVIO_SHADER_BLOBS_SOURCE}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/shader_packages.py pack - ${RUVIO_SHADER_BLOBS_SOURCE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/shader_packages.py
          ${CMAKE_SOURCE_DIR}/Tools/Lz/rvlz.py ${CMAKE_SOURCE_DIR}/Tools/TextTables/rvtextblob.py
          ${CMAKE_SOURCE_DIR}/Tools/Archive/rvarchive.py
  COMMENT "Packing the built-in shader packages"
  VERBATIM)
list(APPEND RUVIO_GENERATED_SOURCES ${RUVIO_SHADER_BLOBS_SOURCE})
