# One Debian package with the three programs and everything data/ installs:
# `cpack -G DEB` in the build folder (scripts/package makes it from a clean
# tree). Its library dependencies come from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scooter-bench-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Scooter bench tools maintainers <bench-tools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench tools for an electric scooter's display-controller serial link")
# Debian shows these lines as they stand: keep them under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[Zentor2 plays the motor controller to a real display; Ostrel plays the
display to a real controller; Dozor sends nothing and listens to a real line
through one or two taps, both directions paired and decoded. All speak the
Halten RS and QS-S4 protocols and a raw test mode over a USB-serial adapter,
show each frame in hex and decoded, record what they see, and run headless
with JSON Lines output for scripted benches.]])
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's libraries only recommend their platform plugins, and without them no
# window can open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
