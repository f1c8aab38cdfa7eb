# The Debian package of what cmake/install.cmake installs, made by `cpack` in the native build
# (tools/package). Its dependencies come from dpkg-shlibdeps, as the binary links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kartolov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kartolov developers <kartolov@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack indents the lines after the first one itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pulls every picture out of any file
kartolov-cli finds the pictures in any file, also inside the ZIP, gzip, PDF,
Office, RTF, mail and Windows program files it holds, measures each by its
format's own structure, and writes each whole, byte for byte, into a folder
of its own. Its manual pages, in English and Russian, and its bash and zsh
completions come with it.")
# The changelog a Debian package must hold, dated by the commit packed (the build's time outside
# a git checkout); the changes themselves are in the project's history.
execute_process(COMMAND git log -1 --format=%aD WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE CPACK_KARTOLOV_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR CPACK_KARTOLOV_CHANGELOG_DATE STREQUAL "")
  string(TIMESTAMP CPACK_KARTOLOV_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
# Debian's manual pages and changelogs are compressed; `cmake --install` leaves the pages as
# they are.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake)
include(CPack)
