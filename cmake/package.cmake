# `cpack` in a build folder makes a .deb and a .tar.gz of what the install rules put in place,
# stripped and installed under /usr. A Linux package wants -DlauncherTarget=linux-amd64.
set(CPACK_PACKAGE_NAME "temberyl-launcher")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs, updates and starts the game Temberyl")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop launcher and updater of Temberyl, with launcher-publish, which publishes releases to the release service tree the launcher reads.")
set(launcherPackageContact "Temberyl launcher maintainers <launcher@temberyl.net>"
    CACHE STRING "the package's maintainer field")
set(CPACK_PACKAGE_CONTACT "${launcherPackageContact}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
# The run-time libraries become the package's dependencies, as dpkg-shlibdeps finds them; the
# window libraries are opened only when a window opens, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libx11-6, libxext6")
# upload-release sends trees with rclone.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rclone")
include(CPack)
