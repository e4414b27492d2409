# The Debian package, built by CPack from the install rules (scripts/package runs it): the install
# layout under /usr, the settings file in /etc, the library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ridaviz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of a networked storage system's management service")
set(CPACK_PACKAGE_DESCRIPTION
  "ridaviz sends one management command per run to the storage system over HTTPS, prints the\n\
answer, answers the server's confirmation and password questions, uploads and downloads files,\n\
keeps trusted certificates and saved credentials in an encrypted per-user store, and exits with\n\
a status that scripts can trust. ridaviz-batch runs many such commands over one connection.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ridaviz maintainers <maintainers@localhost>")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
include(CPack)
