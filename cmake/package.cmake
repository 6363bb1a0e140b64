# `make package`: a Debian package of everything `make install` puts in place,
# with its dependencies computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quorvane developers <quorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sign files and verify signatures with Ed25519 keys")
set(CPACK_PACKAGE_DESCRIPTION "quorvane signs files and verifies file signatures with Ed25519 keys.
Secret keys are encrypted under a password with scrypt; signatures cover
the BLAKE2b-512 hash of a file and a trusted comment. Includes the C++
library, its headers, a CMake package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
