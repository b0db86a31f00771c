# The Linux program: GTK 3 + WebKitGTK on X11, around the portable core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELLMIR_LINUX REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xi)

set(VELLMIR_ICON_SIZES 16 24 32 48 64 128)

# The icon images go into the binary as a GResource, so the window has its
# icon wherever the program runs from; the install puts the same files into
# the hicolor theme. Registered by hand (linux_register_resource), as for a
# static library.
find_program(VELLMIR_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(linux_resources ${CMAKE_BINARY_DIR}/generated/linux_resources.c)
set(linux_resource_folder ${PROJECT_SOURCE_DIR}/linux/resources)
set(icon_files "")
foreach(size IN LISTS VELLMIR_ICON_SIZES)
  list(APPEND icon_files ${linux_resource_folder}/vellmir-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${linux_resources}
  COMMAND ${VELLMIR_GLIB_COMPILE_RESOURCES} --sourcedir=${linux_resource_folder} --generate-source
          --manual-register --c-name=linux --target=${linux_resources}
          ${linux_resource_folder}/linux.gresource.xml
  DEPENDS ${linux_resource_folder}/linux.gresource.xml ${icon_files}
  COMMENT "Compiling the window's icons into a resource"
  VERBATIM)

# The Linux platform files, apart from the entry point and the icons; the
# tests and the benchmarks reuse them.
set(VELLMIR_LINUX_SOURCES
  ${PROJECT_SOURCE_DIR}/actions/posix_delete_files.cpp
  ${PROJECT_SOURCE_DIR}/actions/webkit_cache.cpp
  ${PROJECT_SOURCE_DIR}/hotkeys/glib_poll_timer.cpp
  ${PROJECT_SOURCE_DIR}/hotkeys/portal_shortcuts.cpp
  ${PROJECT_SOURCE_DIR}/hotkeys/x11_key_snapshot.cpp
  ${PROJECT_SOURCE_DIR}/linux/game_view.cpp
  ${PROJECT_SOURCE_DIR}/linux/handshake.cpp
  ${PROJECT_SOURCE_DIR}/linux/main_window.cpp
  ${linux_resources}
)
find_package(Threads REQUIRED)
set(VELLMIR_LINUX_LIBRARIES PkgConfig::VELLMIR_LINUX Threads::Threads)

add_executable(vellmir
  ${PROJECT_SOURCE_DIR}/linux/main.cpp
  ${VELLMIR_LINUX_SOURCES}
)
target_link_libraries(vellmir PRIVATE vellmir_core ${VELLMIR_LINUX_LIBRARIES})
set_target_properties(vellmir PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
include(${PROJECT_SOURCE_DIR}/cmake/flash_emulator.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/demo.cmake)

include(GNUInstallDirs)
install(TARGETS vellmir RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/linux/resources/vellmir.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size IN LISTS VELLMIR_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/linux/resources/vellmir-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vellmir.png)
endforeach()
