# The built-in font: the fallback font's data block and the ASCII sheet, drawn in AsciiGlyphs.txt.
set(RUVIO_FONT_DATA_SOURCE ${RUVIO_GENERATED_DIR}/RvFontBuiltIn.cpp)
add_custom_command(
  OUTPUT ${RUVIO_FONT_DATA_SOURCE}
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make_font_data.py ${RUVIO_FONT_DATA_SOURCE}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_font_data.py ${CMAKE_CURRENT_LIST_DIR}/AsciiGlyphs.txt
          ${CMAKE_SOURCE_DIR}/Tools/Lz/rvlz.py ${CMAKE_SOURCE_DIR}/Tools/TextTables/rvtextblob.py
  COMMENT "Generating the built-in font"
  VERBATIM)
list(APPEND RUVIO_GENERATED_SOURCES ${RUVIO_FONT_DATA_SOURCE})
