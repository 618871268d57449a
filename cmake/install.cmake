# The install layout and the Debian package.
#
#   bin/packrat, bin/lstup
#   libexec/packrat/        the archiver stand-ins (installed by archivers/)
#   share/man/man1/         packrat.1, lstup.1
#   share/doc/packrat/      README.md and the example LSTUPBAT
#
# The converter finds the stand-ins as ../libexec/packrat beside its own
# executable, so the installed tree works from any prefix without a setting.
# Included from the top-level CMakeLists.txt after every program is defined.

install(TARGETS packrat RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET lstup)
  install(TARGETS lstup RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
install(FILES man/packrat.1 man/lstup.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(PROGRAMS examples/LSTUPBAT DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# `make deb` (cpack -G DEB in the build tree): a package installed under /usr
# whose dependencies name the back-ends that the stand-ins run.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "packrat")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "packrat maintainers <packrat@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert archives between ARC, ZOO, ZIP and PAK; keep a download list in step")
set(CPACK_PACKAGE_DESCRIPTION
    "packrat converts every archive of one kind in a directory into an archive of
another kind by running outside archivers; lstup updates a bulletin board's
download list DLINDEX.BBS after its ARC files became ZIP files.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zip, unzip, arc, nomarch, unar")
# The C++ runtime's packages come from the binaries themselves where the tool
# for it is at hand; otherwise they are named.
find_program(PACKRAT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PACKRAT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
