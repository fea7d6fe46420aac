# Imported targets for the static libraries built by Scripts/build-deps.sh into RUVIO_DEPS_PREFIX.
set(RUVIO_DEPS_LIB ${RUVIO_DEPS_PREFIX}/lib)
set(RUVIO_DEPS_INCLUDE ${RUVIO_DEPS_PREFIX}/include)

function(ruvio_import_library name)
  set(candidates ${ARGN})
  foreach(file IN LISTS candidates)
    if(EXISTS ${RUVIO_DEPS_LIB}/${file})
      add_library(Ruvio::${name} STATIC IMPORTED GLOBAL)
      set_target_properties(Ruvio::${name} PROPERTIES
        IMPORTED_LOCATION ${RUVIO_DEPS_LIB}/${file}
        INTERFACE_INCLUDE_DIRECTORIES ${RUVIO_DEPS_INCLUDE})
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "Dependency library ${name} (${candidates}) is missing in ${RUVIO_DEPS_LIB}")
endfunction()

ruvio_import_library(png libpng16.a libpng.a)
ruvio_import_library(jpeg libjpeg.a)
ruvio_import_library(tiff libtiff.a)
ruvio_import_library(opusfile libopusfile.a)
ruvio_import_library(opus libopus.a)
ruvio_import_library(vorbisfile libvorbisfile.a)
ruvio_import_library(vorbis libvorbis.a)
ruvio_import_library(theora libtheora.a)
ruvio_import_library(ogg libogg.a)
ruvio_import_library(BulletDynamics libBulletDynamics.a)
ruvio_import_library(BulletCollision libBulletCollision.a)
ruvio_import_library(LinearMath libLinearMath.a)
# The sound converter's tests encode their Ogg Vorbis fixtures; the encoder needs vorbis and ogg after it.
ruvio_import_library(vorbisenc libvorbisenc.a)
set_target_properties(Ruvio::vorbisenc PROPERTIES INTERFACE_LINK_LIBRARIES "Ruvio::vorbis;Ruvio::ogg")
ruvio_import_library(gtest libgtest.a)
ruvio_import_library(gmock libgmock.a)
ruvio_import_library(gtest_main libgtest_main.a)

add_library(Ruvio::Dependencies INTERFACE IMPORTED GLOBAL)
set_target_properties(Ruvio::Dependencies PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RUVIO_DEPS_INCLUDE};${RUVIO_DEPS_INCLUDE}/bullet;${RUVIO_DEPS_INCLUDE}/opus"
  INTERFACE_LINK_LIBRARIES "Ruvio::png;Ruvio::jpeg;Ruvio::tiff;Ruvio::opusfile;Ruvio::opus;Ruvio::vorbisfile;Ruvio::vorbis;Ruvio::theora;Ruvio::ogg;Ruvio::BulletDynamics;Ruvio::BulletCollision;Ruvio::LinearMath;z")

add_library(Ruvio::WindowsLibraries INTERFACE IMPORTED GLOBAL)
set_target_properties(Ruvio::WindowsLibraries PROPERTIES
  INTERFACE_LINK_LIBRARIES "d3d11;dxgi;d3d9;dsound;dxguid;gdi32;user32;winmm;ole32;oleaut32;uuid;imm32;strmiids;ws2_32;shell32;advapi32;version;comctl32")
