# The Win32 backend (src/windows/) with the portable part of the shared core: webshell_windows, and its
# test program webshell_windows_test.exe, which runs once under Wine with a display (Xvfb) and drives
# Credential Manager, the single instance, the notification-area icon, window placement and the task
# bar overlay. It needs the targets nlohmann_json::nlohmann_json and GTest::gtest, and vesket_warnings.
#
# Left out of the shared core here: the embedded assets' brotli decoder, which only a page host needs
# (src/windows/brotli_decode.cpp refuses), PNG decoding through gdk-pixbuf (src/windows/image.cpp
# decodes through the Windows Imaging Component) and the XDG data folder (src/windows/app_data.cpp).
find_package(Threads REQUIRED)
set(WEBSHELL_WINDOWS_COMMON app_core assets call_text download_names facilities input_limits page_rules private_files responder
    runtime state window_state)
list(TRANSFORM WEBSHELL_WINDOWS_COMMON PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/src/)
list(TRANSFORM WEBSHELL_WINDOWS_COMMON APPEND .cpp)
file(GLOB WEBSHELL_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/windows/*.cpp)

add_library(webshell_windows STATIC ${WEBSHELL_WINDOWS_COMMON} ${WEBSHELL_WINDOWS_SOURCES})
target_include_directories(webshell_windows PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
# Unicode Win32 calls only; Windows 10 is the oldest system the shell is meant for.
target_compile_definitions(webshell_windows PUBLIC UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(webshell_windows
  PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE advapi32 user32 gdi32 shell32 ole32 uuid windowscodecs)
vesket_warnings(webshell_windows)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  # One program, run once (not once per test): it has its own main, which also serves as the second
  # launch in the single-instance test.
  add_executable(webshell_windows_test
    test/windows/main.cpp test/windows/credential_store_test.cpp test/windows/single_instance_test.cpp
    test/windows/tray_test.cpp test/windows/window_test.cpp
    # The unread badge as the desktop program draws it, for the overlay test.
    ${CMAKE_CURRENT_SOURCE_DIR}/../../desktop/src/badge/badge.cpp)
  target_include_directories(webshell_windows_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/src/windows
                             ${CMAKE_CURRENT_SOURCE_DIR}/../../desktop/src)
  target_link_libraries(webshell_windows_test PRIVATE webshell_windows GTest::gtest advapi32 user32 gdi32 shell32)
  # A self-contained program: Wine needs no mingw runtime DLLs beside it.
  target_link_options(webshell_windows_test PRIVATE -static -static-libgcc -static-libstdc++)
  vesket_warnings(webshell_windows_test)
  # Registered whole (one Wine process for every case). It needs an X display with a window manager
  # and without a system tray (scripts/with-desktop-session on Xvfb): the label says so to the runner.
  add_test(NAME webshell_windows_test COMMAND webshell_windows_test)
  set_tests_properties(webshell_windows_test PROPERTIES LABELS display TIMEOUT 600)
endif()
