# Archives for the file and archive tests and the archive benchmark, written by the archive tool.
set(RUVIO_ARCHIVE_FIXTURES_DIR ${CMAKE_BINARY_DIR}/Fixtures/Archive)
add_custom_command(
  OUTPUT ${RUVIO_ARCHIVE_FIXTURES_DIR}/V6.RVA ${RUVIO_ARCHIVE_FIXTURES_DIR}/BENCH.RVA
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_test_archives.py ${RUVIO_ARCHIVE_FIXTURES_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/rvarchive.py ${CMAKE_CURRENT_LIST_DIR}/make_test_archives.py
          ${CMAKE_SOURCE_DIR}/Tools/Lz/rvlz.py
  COMMENT "Writing the archive test fixtures")
add_custom_target(ArchiveFixtures ALL
  DEPENDS ${RUVIO_ARCHIVE_FIXTURES_DIR}/V6.RVA ${RUVIO_ARCHIVE_FIXTURES_DIR}/BENCH.RVA)
