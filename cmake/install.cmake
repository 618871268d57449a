# The install layout, the uninstall target and the Debian package.
#
#   bin/packrat, bin/lstup
#   libexec/packrat/              the archiver stand-in and its seven names (installed by archivers/)
#   share/man/man1/               packrat.1.gz, lstup.1.gz
#   share/doc/packrat/            README.md, copyright, changelog.gz
#   share/doc/packrat/examples/   the example LSTUPBAT (not executable there)
#
# The converter finds the stand-ins as ../libexec/packrat beside its own
# executable, so the installed tree works from any prefix without a setting.
# Included from the top-level CMakeLists.txt after every program is defined,
# so that its install steps run after those of the subdirectories.

set(PACKRAT_MAINTAINER "Packrat Developers <packrat@packrat.example.org>")
set(PACKRAT_EXAMPLES_DIR "${CMAKE_INSTALL_DOCDIR}/examples")
set(PACKRAT_STAGE_DIR "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS packrat RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET lstup)
  install(TARGETS lstup RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# A stripped install (`cmake --install --strip`, and the package) also drops
# the sections that no program reads: the compilers' .comment and .note.
set(PACKRAT_STRIPPED "${CMAKE_INSTALL_BINDIR}/packrat" "${PACKRAT_LIBEXEC_SUBDIR}/standin")
if(TARGET lstup)
  list(APPEND PACKRAT_STRIPPED "${CMAKE_INSTALL_BINDIR}/lstup")
endif()
if(CMAKE_STRIP)
  foreach(f IN LISTS PACKRAT_STRIPPED)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${f}\" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR \"cannot strip '${f}'\")
  endif()
endif()")
  endforeach()
endif()

# The manual pages, compressed as Debian keeps them (-n: no name and no time
# in the header, so that two builds give the same bytes).
set(PACKRAT_PAGES "")
foreach(page packrat.1 lstup.1)
  set(out "${PACKRAT_STAGE_DIR}/${page}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/man/${page}" "${PACKRAT_STAGE_DIR}/${page}"
    COMMAND gzip -9nf "${PACKRAT_STAGE_DIR}/${page}"
    DEPENDS "${CMAKE_SOURCE_DIR}/man/${page}" VERBATIM)
  list(APPEND PACKRAT_PAGES "${out}")
endforeach()

# The Debian changelog, compressed the same way; and the copyright file in
# the machine-readable format, its licence text taken from LICENSE (each line
# indented by one blank, an empty line written as " .").
set(PACKRAT_CHANGELOG "${PACKRAT_STAGE_DIR}/changelog.gz")
add_custom_command(OUTPUT "${PACKRAT_CHANGELOG}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_SOURCE_DIR}/cmake/debian/changelog" "${PACKRAT_STAGE_DIR}/changelog"
  COMMAND gzip -9nf "${PACKRAT_STAGE_DIR}/changelog"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/debian/changelog" VERBATIM)
add_custom_target(packrat_docs ALL DEPENDS ${PACKRAT_PAGES} "${PACKRAT_CHANGELOG}")

file(STRINGS "${CMAKE_SOURCE_DIR}/LICENSE" license_lines)
list(POP_FRONT license_lines)  # the title: the License field names the licence
set(PACKRAT_LICENSE_BODY "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND PACKRAT_LICENSE_BODY " ${line}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" PACKRAT_LICENSE_BODY "${PACKRAT_LICENSE_BODY}")
string(REGEX REPLACE "\n$" "" PACKRAT_LICENSE_BODY "${PACKRAT_LICENSE_BODY}")
configure_file(cmake/debian/copyright.in "${PACKRAT_STAGE_DIR}/copyright" @ONLY)

install(FILES ${PACKRAT_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md "${PACKRAT_STAGE_DIR}/copyright" "${PACKRAT_CHANGELOG}"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES examples/LSTUPBAT DESTINATION "${PACKRAT_EXAMPLES_DIR}")

# `make uninstall`: everything the manifest of the last install lists, then
# these directories, when that left them empty.
set(PACKRAT_OWN_DIRS "${PACKRAT_LIBEXEC_SUBDIR};${CMAKE_INSTALL_DOCDIR};${PACKRAT_EXAMPLES_DIR}")
configure_file(cmake/uninstall.cmake.in "${CMAKE_BINARY_DIR}/packrat_uninstall.cmake" @ONLY)
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P "${CMAKE_BINARY_DIR}/packrat_uninstall.cmake" VERBATIM)

# `make deb` (cpack -G DEB in the build tree): a package installed under /usr
# whose dependencies name the back-ends that the stand-ins run.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "packrat")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${PACKRAT_MAINTAINER}")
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
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/debian/installed_size.cmake")
include(CPack)
