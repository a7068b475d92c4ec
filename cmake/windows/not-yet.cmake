# What the subsystems outside src/platform still need before they compile for
# Windows (VARLUNE_WINDOWS_SUBSYSTEMS), and the sources left out until then.
#  src/main: log_file.cpp and services/sql_service.cpp hand path.c_str() to
#    narrow-character calls (wide on Windows); log_file.cpp uses gmtime_r;
#    library_logs.cpp and services/address_pattern.cpp use GLib (GLib's log
#    writer and GUri), which Debian does not build for mingw.
#  src/platform/windows: stderr_capture, loopback_http (the sign-in bridge)
#    and udp_receiver (the WSJT-X listener) have no Windows implementation yet.
#  tests/host: most tests use POSIX calls of their own (mkdtemp, setenv,
#    arpa/inet.h, sys/prctl.h) and need the same neutral helpers first.
set(VARLUNE_WINDOWS_NOT_YET src/main/library_logs.cpp src/main/services/address_pattern.cpp)
