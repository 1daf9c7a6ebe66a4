# Sourced by run.sh and test.sh: the one list of Debian packages that building,
# running and testing need, and the install of whichever of them are missing.

TOVANEL_PACKAGES=(
    g++ cmake make pkg-config
    qt6-base-dev                      # Widgets, DBus, Test, moc, the xcb and offscreen plugins
    qt6-wayland                       # the Wayland platform plugin
    libxcb1-dev                       # the accessibility bus's address on the X root window
    libsystemd-dev                    # the watcher's structured journal entries (sd_journal_sendv)
    qt6-tools-dev qt6-l10n-tools      # lupdate and lrelease: the translation catalogues
    fonts-ipafont-gothic              # the Japanese font the windows ask for
    libbenchmark-dev                  # Google Benchmark
    clang-14 libclang-rt-14-dev       # libFuzzer
    xvfb xauth xdotool xclip x11-apps x11-utils imagemagick   # real windows, pastes and screenshots in tests
    dbus python3-dbusmock             # private buses with a mock logind and a mock notification server
    tzdata                            # time zones with daylight saving in the wake-up tests
    duktape                           # runs the example polkit rule as polkit does
    openbox mutter weston xwayland    # real window managers and headless Wayland compositors in tests
    # KDE's, Xfce's and a wlroots desktop in the same tests: kwin with its
    # Breeze frame, xfwm4 with the settings daemon it reads, sway (run as the
    # system account nobody).
    # About 42 MB to fetch and 190 MB installed; some 20 s to install, and
    # about a minute more of ./test.sh at four jobs.
    kwin-x11 kwin-wayland kwin-style-breeze xfwm4 xfconf sway
    file dpkg-dev                     # cpack's Debian package
    lintian desktop-file-utils appstream   # Debian's checks of the package, its desktop entries and metainfo
    strace                            # wake-up counts in the watcher benchmark
    systemd                           # a real systemd-journald (and journalctl) for the journal test
    systemd-journal-remote            # systemd-journal-remote and -upload: a room's journals collected on loopback in the history test
)

tovanel_install_missing() {
    local missing=()
    local pkg
    for pkg in "${TOVANEL_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# The number of build and test jobs: TOVANEL_JOBS when set, else every core.
tovanel_jobs() {
    if [ -n "${TOVANEL_JOBS:-}" ]; then
        if ! [[ "$TOVANEL_JOBS" =~ ^[1-9][0-9]*$ ]]; then
            echo "TOVANEL_JOBS must be a number of jobs (1 or more), not '$TOVANEL_JOBS'" >&2
            return 1
        fi
        echo "$TOVANEL_JOBS"
        return 0
    fi
    nproc 2>/dev/null || echo 2
}
