# The GTK3 + WebKitGTK 4.1 backend.
pkg_check_modules(WEBSHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
# WebKitGTK's flags carry GModule's -Wl,--export-dynamic, which puts every symbol of the executable
# (thousands of them) into its dynamic symbol table, for the dynamic linker to hash and resolve at every
# start. Nothing looks symbols up in the executable (no GtkBuilder signal connection, no modules
# calling back into it), so the flag is dropped.
get_target_property(webshell_gtk_link_options PkgConfig::WEBSHELL_GTK INTERFACE_LINK_OPTIONS)
if(webshell_gtk_link_options)
  list(REMOVE_ITEM webshell_gtk_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBSHELL_GTK PROPERTIES INTERFACE_LINK_OPTIONS "${webshell_gtk_link_options}")
endif()

set(webshell_js_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/linux/js)
set(webshell_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(webshell_embedded)
foreach(script bridge relay)
  set(out ${webshell_gen_dir}/${script}_js.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${webshell_js_dir}/${script}.js -DOUTPUT=${out} -DSYMBOL=${script}_js
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${webshell_js_dir}/${script}.js ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${script}.js")
  list(APPEND webshell_embedded ${out})
endforeach()

file(GLOB WEBSHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/linux/*.cpp)
list(FILTER WEBSHELL_GTK_SOURCES EXCLUDE REGEX "credential_store_secret\\.cpp$")  # in webshell_secret
add_library(webshell_gtk STATIC ${WEBSHELL_GTK_SOURCES} ${webshell_embedded} $<TARGET_OBJECTS:webshell_common>)
target_link_libraries(webshell_gtk
  PUBLIC webshell_common webshell_secret
  PRIVATE PkgConfig::WEBSHELL_GTK PkgConfig::WEBSHELL_BROTLI)
vesket_warnings(webshell_gtk)
# Tray menus are exported with dbusmenu.
pkg_check_modules(WEBSHELL_DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
target_link_libraries(webshell_gtk PRIVATE PkgConfig::WEBSHELL_DBUSMENU)

# The start-up floor: GTK and WebKit started as the shell starts them, showing a one-line page
# (tests/e2e/bench-startup.mjs measures the desktop program against it). Links nothing of the shell.
if(VESKET_BUILD_BENCH)
  add_executable(webshell_startup_floor bench/startup_floor.cpp)
  target_link_libraries(webshell_startup_floor PRIVATE PkgConfig::WEBSHELL_GTK)
  vesket_warnings(webshell_startup_floor)
endif()
