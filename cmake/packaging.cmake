# A Debian package of both programs, their manual pages, the copyright file
# and the changelog: scripts/package.sh builds it (see the README).
set(NAMESMITH_MAINTAINER "Namesmith maintainers <namesmith@example.org>"
    CACHE STRING "The maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME namesmith)
set(CPACK_PACKAGE_VENDOR "The Namesmith developers")
set(CPACK_PACKAGE_CONTACT "${NAMESMITH_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "restyle the callers' names in a bulletin board's user base")
# One line a paragraph line, as the control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
"Two text-mode tools for the sysop of a bulletin-board system restyle the
letters of the Name, Location and Handle of every caller in the board's
user base file USERS.BBS, in six styles, on an 80x25 colour text screen.
stylebrowse finds the user base through RA and CONFIG.RA, lists it page by
page in the stored and a chosen style, and restyles it after a question per
field; stylebatch restyles it from the command line.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (libc, libstdc++) from the installed programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The Windows release: one zip of both programs, their pages as text and the
# licence, in a folder namesmith-VERSION-win64.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
include(CPack)
