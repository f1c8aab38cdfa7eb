# The codec and archive libraries deep mode decodes with, one imported target each
# (kartolov::lzma, kartolov::archive, ...). On Linux the system's shared libraries; for Windows the
# static ones tools/setup cross-builds from Debian's sources into KARTOLOV_MINGW_PREFIX, so that
# kartolov-cli.exe stays one file.
set(KARTOLOV_MINGW_PREFIX /var/cache/kartolov/mingw-i686/prefix CACHE PATH
    "Where tools/setup installs the cross-built static libraries for Windows")

# name: the target's name; header: one header it must have; libs: its libraries, the first one
# its own, the others what it needs in a static link; defines: what its headers need to be told.
# MINGW_PACKAGE: on Windows found where Debian's own mingw-w64 package puts it, not in the prefix.
function(kartolov_dependency name header)
  cmake_parse_arguments(arg "MINGW_PACKAGE" "" "LIBS;WIN_DEFINES" ${ARGN})
  if(WIN32 AND NOT arg_MINGW_PACKAGE)
    set(search PATHS ${KARTOLOV_MINGW_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  else()
    set(search)
  endif()
  find_path(KARTOLOV_${name}_INCLUDE ${header} ${search} PATH_SUFFIXES include REQUIRED)
  set(found)
  foreach(lib IN LISTS arg_LIBS)
    if(WIN32)
      find_library(KARTOLOV_${name}_${lib} NAMES lib${lib}.a ${search} PATH_SUFFIXES lib REQUIRED)
    else()
      find_library(KARTOLOV_${name}_${lib} NAMES ${lib} REQUIRED)
    endif()
    list(APPEND found ${KARTOLOV_${name}_${lib}})
  endforeach()
  add_library(kartolov::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(kartolov::${name} SYSTEM INTERFACE ${KARTOLOV_${name}_INCLUDE})
  target_link_libraries(kartolov::${name} INTERFACE ${found})
  if(WIN32 AND arg_WIN_DEFINES)
    target_compile_definitions(kartolov::${name} INTERFACE ${arg_WIN_DEFINES})
  endif()
endfunction()

kartolov_dependency(lzma lzma.h LIBS lzma WIN_DEFINES LZMA_API_STATIC)
kartolov_dependency(bz2 bzlib.h LIBS bz2)
kartolov_dependency(zstd zstd.h LIBS zstd)
kartolov_dependency(lz4 lz4frame.h LIBS lz4)
kartolov_dependency(deflate libdeflate.h LIBS deflate)
kartolov_dependency(brotli brotli/decode.h LIBS brotlidec brotlicommon)
kartolov_dependency(webp webp/decode.h LIBS webp)
kartolov_dependency(mspack mspack.h LIBS mspack)
# libgcrypt: the digests of the command line and the ciphers of encrypted PDFs. Debian builds it
# for mingw-w64; its static library needs libgpg-error's and Windows' sockets.
if(WIN32)
  kartolov_dependency(gcrypt gcrypt.h LIBS gcrypt gpg-error MINGW_PACKAGE)
  target_link_libraries(kartolov::gcrypt INTERFACE ws2_32)
else()
  kartolov_dependency(gcrypt gcrypt.h LIBS gcrypt)
endif()
if(WIN32)
  # libarchive's static library over the codecs above and Windows' own crypto and file calls.
  kartolov_dependency(archive archive.h LIBS archive WIN_DEFINES LIBARCHIVE_STATIC)
  target_link_libraries(kartolov::archive INTERFACE kartolov::lzma kartolov::bz2 kartolov::zstd
                        kartolov::lz4 ZLIB::ZLIB bcrypt)
else()
  kartolov_dependency(archive archive.h LIBS archive)
endif()
