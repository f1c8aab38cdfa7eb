# Run by cpack before it packs the staged tree: compresses the manual pages as Debian keeps them
# and adds the changelog a Debian package must hold. gzip -9n stores no name or time, so the
# package is the same on every build of one commit.
function(gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE pages "${root}/share/man/*.1")
if(NOT pages)
  message(FATAL_ERROR "no manual page staged in ${root}")
endif()
foreach(page IN LISTS pages)
  gzip(${page})
endforeach()
set(changelog "${root}/share/doc/kartolov/changelog")
file(WRITE ${changelog} "kartolov (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Kartolov ${CPACK_PACKAGE_VERSION}; its changes are in the project's git history.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${CPACK_KARTOLOV_CHANGELOG_DATE}
")
gzip(${changelog})
