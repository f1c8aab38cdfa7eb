# The codec and archive libraries deep mode decodes with, one imported target each
# (kartolov::lzma, kartolov::archive, ...). On Linux the system's shared libraries; for Windows the
# static ones tools/cross-libs builds from Debian's sources into KARTOLOV_MINGW_PREFIX, so that
# kartolov-cli.exe stays one file.
set(KARTOLOV_MINGW_PREFIX /var/cache/kartolov/mingw-i686/prefix CACHE PATH
    "Where tools/cross-libs installs the cross-built static libraries for Windows")

# name: the target's name; header: one header it must have; LIBS: its libraries, the first one its
# own; WIN_LIBS: their file names in KARTOLOV_MINGW_PREFIX where they are not lib<name>.a, as each
# library's own build names its static library; WIN_DEFINES: what its headers need to be told for
# a static link; MINGW_PACKAGE: on Windows found where Debian's own mingw-w64 package puts it, not
# in the prefix.
function(kartolov_dependency name header)
  cmake_parse_arguments(arg "MINGW_PACKAGE" "" "LIBS;WIN_LIBS;WIN_DEFINES" ${ARGN})
  if(WIN32)
    if(arg_MINGW_PACKAGE)
      set(search)
    else()
      set(search PATHS ${KARTOLOV_MINGW_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    endif()
    set(libs ${arg_WIN_LIBS})
    if(NOT libs)
      list(TRANSFORM arg_LIBS REPLACE "(.+)" "lib\\1.a" OUTPUT_VARIABLE libs)
    endif()
  else()
    set(search)
    set(libs ${arg_LIBS})
  endif()
  find_path(KARTOLOV_${name}_INCLUDE ${header} ${search} PATH_SUFFIXES include REQUIRED)
  set(found)
  foreach(lib IN LISTS libs)
    find_library(KARTOLOV_${name}_${lib} NAMES ${lib} ${search} PATH_SUFFIXES lib REQUIRED)
    list(APPEND found ${KARTOLOV_${name}_${lib}})
  endforeach()
  # A library of its own, not an interface: a static link then puts what it needs after it, even
  # where a program also names one of those first.
  list(POP_FRONT found own)
  add_library(kartolov::${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(kartolov::${name} PROPERTIES IMPORTED_LOCATION ${own})
  target_include_directories(kartolov::${name} INTERFACE ${KARTOLOV_${name}_INCLUDE})
  target_link_libraries(kartolov::${name} INTERFACE ${found})
  if(WIN32 AND arg_WIN_DEFINES)
    target_compile_definitions(kartolov::${name} INTERFACE ${arg_WIN_DEFINES})
  endif()
endfunction()

kartolov_dependency(lzma lzma.h LIBS lzma WIN_DEFINES LZMA_API_STATIC)
kartolov_dependency(bz2 bzlib.h LIBS bz2)
kartolov_dependency(zstd zstd.h LIBS zstd)
kartolov_dependency(lz4 lz4frame.h LIBS lz4)
kartolov_dependency(deflate libdeflate.h LIBS deflate WIN_LIBS libdeflatestatic.lib)
kartolov_dependency(brotli brotli/decode.h LIBS brotlidec brotlicommon
                    WIN_LIBS libbrotlidec-static.a libbrotlicommon-static.a)
# On Windows the decoder alone: nothing there encodes WebP.
kartolov_dependency(webp webp/decode.h LIBS webp WIN_LIBS libwebpdecoder.a)
kartolov_dependency(mspack mspack.h LIBS mspack)
kartolov_dependency(archive archive.h LIBS archive WIN_LIBS libarchive_static.a
                    WIN_DEFINES LIBARCHIVE_STATIC)
# libgcrypt: the digests of the command line and the ciphers of encrypted PDFs. Debian builds it
# for mingw-w64; its static library needs libgpg-error's and Windows' sockets.
if(WIN32)
  kartolov_dependency(gcrypt gcrypt.h LIBS gcrypt gpg-error MINGW_PACKAGE)
  target_link_libraries(kartolov::gcrypt INTERFACE ws2_32)
else()
  kartolov_dependency(gcrypt gcrypt.h LIBS gcrypt)
endif()
if(WIN32)
  # libarchive's static library names none of what it is built over.
  target_link_libraries(kartolov::archive INTERFACE kartolov::lzma kartolov::bz2 kartolov::zstd
                        kartolov::lz4 ZLIB::ZLIB)
endif()
