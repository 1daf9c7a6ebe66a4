# cpack -G DEB: one package with both programs and the check tool.
set(CPACK_PACKAGE_NAME tovanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tovanel developers")
set(CPACK_PACKAGE_CONTACT "Tovanel developers <tovanel-devel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "launch one program in a daily time window, power off when its serial line is free")
set(CPACK_PACKAGE_DESCRIPTION
    "Tovanel lets an unattended PC run one program when the desktop session starts inside a
daily time window on an enabled weekday, watch the serial port that program uses,
and power the computer off through systemd-logind once the line has been free
long enough. tovconf edits the settings; tovanel-check tells what the watcher
would do now, and why.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb platform plugin and a Japanese font are not found by shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd | elogind")
set(CPACK_GENERATOR DEB)
include(CPack)
