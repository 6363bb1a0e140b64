# What `make install` puts in place: the program, its manual page and shell
# completions, and the library with its headers, a CMake package and a
# pkg-config file.
include(CMakePackageConfigHelpers)

# zsh looks in site-functions under /usr/local; a distribution package puts
# its completions in the distribution's own directory instead.
set(QUORVANE_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/site-functions CACHE STRING
  "Directory for the zsh completion, relative to the install prefix")

install(TARGETS quorvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The PKCS#11 helper, where the program looks for it: ../libexec/quorvane
# from its own directory, whatever the prefix.
install(TARGETS quorvane-pkcs11 RUNTIME DESTINATION libexec/quorvane)
install(FILES ${PROJECT_BINARY_DIR}/quorvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/quorvane.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvane)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_quorvane DESTINATION ${QUORVANE_ZSH_COMPLETION_DIR})

# Two export sets, so that a consumer of the shared library never has to find
# what only a static link needs.
install(TARGETS quorvane_shared EXPORT quorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quorvane EXPORT quorvaneStaticTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp" PATTERN "*.h")
install(FILES ${QUORVANE_GENERATED_INCLUDE}/quorvane/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvane)

set(QUORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvane)
install(EXPORT quorvaneTargets NAMESPACE quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
install(EXPORT quorvaneStaticTargets NAMESPACE quorvane:: DESTINATION ${QUORVANE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake INSTALL_DESTINATION ${QUORVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/quorvaneConfigVersion.cmake DESTINATION ${QUORVANE_CMAKE_DIR})

# The .pc file names the prefix the files are installed under, as
# distributions expect (-I/usr/include, not a path relative to the .pc file).
# The prefix is filled in when installing, so that `cmake --install --prefix`
# counts; a DESTDIR staging is read with PKG_CONFIG_SYSROOT_DIR.
set(QUORVANE_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvane.pc.in ${PROJECT_BINARY_DIR}/quorvane.pc.in @ONLY)
install(CODE "configure_file([[${PROJECT_BINARY_DIR}/quorvane.pc.in]] [[${PROJECT_BINARY_DIR}/quorvane.pc]] @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/quorvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
