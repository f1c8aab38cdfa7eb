# What `cmake --install` puts under CMAKE_INSTALL_PREFIX on Linux: the command line, its manual
# pages, its shell completions and its documents. The Windows programs ship as a zip instead
# (tools/package).
include(GNUInstallDirs)

install(TARGETS kartolov-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/man/kartolov-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/man/ru/kartolov-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES ${CMAKE_BINARY_DIR}/completions/kartolov-cli
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${CMAKE_BINARY_DIR}/completions/_kartolov-cli
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)

# The README and the pages for users it links to, beside it as in the source tree. The project
# has no licence file yet.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kartolov)
install(FILES docs/cli.md docs/cluster.md docs/deep-mode.md docs/faq.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kartolov/docs)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
