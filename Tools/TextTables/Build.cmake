# Built-in code-page tables, generated from the published code pages at build time.
set(RUVIO_TEXT_TABLES_SOURCE ${RUVIO_GENERATED_DIR}/RvCodePageBlobs.cpp)
add_custom_command(
  OUTPUT ${RUVIO_TEXT_TABLES_SOURCE}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_tables.py ${RUVIO_TEXT_TABLES_SOURCE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_tables.py ${CMAKE_CURRENT_LIST_DIR}/rvtextblob.py
          ${CMAKE_SOURCE_DIR}/Tools/Lz/rvlz.py
  COMMENT "Generating the built-in code-page tables"
  VERBATIM)
list(APPEND RUVIO_GENERATED_SOURCES ${RUVIO_TEXT_TABLES_SOURCE})
