# cpack -G DEB: one package with both programs and the check tool.
set(CPACK_PACKAGE_NAME tovanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tovanel project")
set(CPACK_PACKAGE_CONTACT "Tovanel project <tovanel@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "run one program in a time window, power off when its serial line is free")
set(CPACK_PACKAGE_DESCRIPTION
    "Tovanel lets an unattended PC run one program when the desktop session
starts inside a daily time window on an enabled weekday, watch the serial
port that program uses, and power the computer off through systemd-logind
once the line has been free long enough. tovconf edits the settings;
tovanel-check tells what the watcher would do now, and why.")
# The Debian revision: the newest entry of data/debian/changelog must name
# PROJECT_VERSION-CPACK_DEBIAN_PACKAGE_RELEASE (tools/package-check.sh checks).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The programs go into the package stripped; their symbols stay in build/.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb and Wayland platform plugins and a Japanese font are not found by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, fonts-ipafont-gothic | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | elogind")
set(CPACK_GENERATOR DEB)
include(CPack)
