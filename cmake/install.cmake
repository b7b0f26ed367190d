# What `cmake --install` puts under the prefix: every program, its manual
# page, the profile format's page and the sample profiles.
include(GNUInstallDirs)

install(TARGETS vestril vestril-inspect vestril-restore vestril-backup-all vestril-diff
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/man/vestril.1 docs/man/vestril-inspect.1 docs/man/vestril-restore.1
              docs/man/vestril-backup-all.1 docs/man/vestril-diff.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/man/vestril-profile.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples OPTIONAL
        FILES_MATCHING PATTERN "*.prf")
