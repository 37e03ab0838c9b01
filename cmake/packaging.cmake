# A Debian package of both programs and their manual pages:
#   cmake --build build && (cd build && cpack -G DEB)
set(CPACK_PACKAGE_NAME namesmith)
set(CPACK_PACKAGE_VENDOR "Namesmith")
set(CPACK_PACKAGE_CONTACT "Namesmith maintainers <namesmith@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "restyle the Name, Location and Handle of the callers in a board's USERS.BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "stylebrowse lists a bulletin board's user base in six text styles and\
 restyles it interactively; stylebatch restyles it from the command line.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies (libc, libstdc++) from the installed programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
