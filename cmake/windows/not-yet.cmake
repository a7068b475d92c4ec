# What the Windows build leaves out until it is ported, and why.
#  Tests left out (docs/windows.md says why, test by test):
set(VARLUNE_WINDOWS_NOT_YET
    # GLib's log writer (the Linux shell's); the standard-error capture is
    # tested on both systems in tests/host/platform/shared_test.cpp.
    tests/host/main/library_logs_test.cpp
    # Linux's signal records (KilledBySignal, "señal fatal 11").
    tests/host/main/panic_test.cpp
    # Shell-script stand-ins for rigctld, Linux's rigctld, fork/flock.
    tests/host/hamlib/cat_session_test.cpp
    tests/host/hamlib/connect_failures_test.cpp
    tests/host/hamlib/rig_commands_real_test.cpp
    tests/host/hamlib/rig_port_test.cpp
    tests/host/hamlib/rigctld_client_test.cpp
    tests/host/hamlib/rigctld_process_test.cpp
    # The Linux installer's road: a .run package made by makeself and
    # scripts/package, started through a shell.
    tests/host/updater/installer_road_test.cpp
    # A shell-script installer and POSIX modes; the Windows launcher has
    # its own test in tests/host/platform/windows.
    tests/host/updater/update_launch_test.cpp)
