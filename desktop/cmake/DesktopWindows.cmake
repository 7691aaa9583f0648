# The Windows build of the desktop's portable part: the command dispatcher with its command families
# (vesket_desktop) and vesket-core-host.exe, over the Win32 shell layer (webshell_windows: Credential
# Manager holds the keychain and the device keys). Included from desktop/CMakeLists.txt.
#
# Left out here, each behind its seam: the page host (main.cpp, run.cpp and the embedded page, which
# need a web view), the updater's HTTP (update/http.cpp, libcurl; update/http_windows.cpp answers that
# this build cannot fetch updates) and installing an update over the running executable
# (update/install_posix.cpp; update/install_windows.cpp refuses). A source ending in _posix.cpp is
# built for POSIX systems only, one ending in _windows.cpp here only.
file(GLOB DESKTOP_SOURCES CONFIGURE_DEPENDS src/*.cpp src/commands/*.cpp src/link/*.cpp src/keychain/*.cpp
     src/update/*.cpp src/shell/*.cpp src/badge/*.cpp src/platform/*.cpp)
list(REMOVE_ITEM DESKTOP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/run.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/src/core_host.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/update/http.cpp)
list(FILTER DESKTOP_SOURCES EXCLUDE REGEX "_posix\\.cpp$")

set(TRAY_ICON_CPP "${CMAKE_CURRENT_BINARY_DIR}/tray_icon_png.cpp")
add_custom_command(
  OUTPUT ${TRAY_ICON_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/assets/tray-icon.png -DOUTPUT=${TRAY_ICON_CPP}
          -DNAMESPACE=vesket::desktop::shell -DSYMBOL=tray_icon_png -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_binary.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/tray-icon.png ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_binary.cmake
  COMMENT "embedding the tray icon")
add_library(vesket_desktop STATIC ${DESKTOP_SOURCES} ${TRAY_ICON_CPP})
target_include_directories(vesket_desktop PUBLIC include PRIVATE src)
target_link_libraries(vesket_desktop PUBLIC vesket_core webshell_windows nlohmann_json::nlohmann_json
                      PRIVATE OpenSSL::Crypto bcrypt)
vesket_warnings(vesket_desktop)

add_executable(vesket-core-host src/core_host.cpp)
target_include_directories(vesket-core-host PRIVATE src)
target_link_libraries(vesket-core-host PRIVATE vesket_desktop webshell_windows)
target_link_options(vesket-core-host PRIVATE -static -static-libgcc -static-libstdc++)
vesket_warnings(vesket-core-host)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # One program, run once under Wine: the desktop's unit tests that need nothing of Linux (arguments,
  # base64url, error texts, core answers, the linker), the dispatcher's tests and the keychain command's,
  # and the host driven end to end as a child process (test/core_host_windows_test.cpp). It starts the
  # vesket-core-host.exe beside it. The other desktop tests need the Secret Service, the headless
  # backend's test seams, mkdtemp or a local HTTP server (docs/windows.md lists them).
  vesket_test(NAME desktop_windows_tests
              SOURCES test/args_test.cpp test/base64url_test.cpp test/command_error_test.cpp
                      test/core_answers_test.cpp test/linker_test.cpp test/dispatcher_test.cpp test/core_commands_test.cpp
                      ${CMAKE_SOURCE_DIR}/core/test/support/platform_windows.cpp
                      test/keychain_store_errors_test.cpp test/core_host_child_windows.cpp
                      test/core_host_windows_test.cpp
              LIBS vesket_desktop webshell_windows)
  target_include_directories(desktop_windows_tests PRIVATE src ${CMAKE_SOURCE_DIR}/core/test)
  target_link_options(desktop_windows_tests PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(desktop_windows_tests vesket-core-host)
  # The host's set-up makes the tray icon's window, which Wine makes only on a display: the program runs
  # on the stage's virtual display.
  set_tests_properties(desktop_windows_tests PROPERTIES LABELS display)
endif()
