# The Windows installer, vorn-<version>-windows-x86_64-setup.exe in the build folder: the app,
# the command and the web view's loader as the app's build places them side by side, with the
# license texts `vorn licenses` shows. Included from app/win_parts.cmake, once the app exists.
find_program(VORN_MAKENSIS makensis REQUIRED)
set(installer_dir "${CMAKE_BINARY_DIR}/installer")
set(VORN_INSTALLER "${CMAKE_BINARY_DIR}/vorn-${PROJECT_VERSION}-windows-x86_64-setup.exe")

# The same texts as the command's, gathered from the same manifest by the same script: it
# writes the plain text beside the archive it is asked for.
set(installer_licenses "${installer_dir}/licenses.txt")
add_custom_command(OUTPUT "${installer_licenses}" "${installer_licenses}.gz"
  COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${CMAKE_BINARY_DIR}/cli/licenses/manifest.txt"
          "-DOUTPUT=${installer_licenses}.gz" -P "${CMAKE_SOURCE_DIR}/cmake/GatherLicenses.cmake"
  DEPENDS "${CMAKE_BINARY_DIR}/cli/licenses/manifest.txt" "${CMAKE_SOURCE_DIR}/cmake/GatherLicenses.cmake"
  COMMENT "Gathering the license texts for the installer"
  VERBATIM)

set(VORN_INSTALLER_FILE "${VORN_INSTALLER}")
set(VORN_INSTALLER_ICON "${vorn_ico}")
set(VORN_INSTALLER_APP "$<TARGET_FILE:vorn-laptop-app>")
set(VORN_INSTALLER_CLI "$<TARGET_FILE_DIR:vorn-laptop-app>/vorn-cli.exe")
set(VORN_INSTALLER_LOADER "$<TARGET_FILE_DIR:vorn-laptop-app>/WebView2Loader.dll")
set(VORN_INSTALLER_LICENSES "${installer_licenses}")
configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/vorn.nsi.in" "${installer_dir}/vorn.nsi.gen" @ONLY)
file(GENERATE OUTPUT "${installer_dir}/vorn.nsi" INPUT "${installer_dir}/vorn.nsi.gen")

add_custom_command(OUTPUT "${VORN_INSTALLER}"
  # -NOCD: the script's paths are absolute; -WX: a warning (a missing file's, say) fails it.
  COMMAND "${VORN_MAKENSIS}" -V2 -WX -NOCD -INPUTCHARSET UTF8 "${installer_dir}/vorn.nsi"
  DEPENDS "${installer_dir}/vorn.nsi" vorn-laptop-app vorn-cli "${installer_licenses}" "${vorn_ico}"
          "$<TARGET_FILE:vorn-laptop-app>" "$<TARGET_FILE:vorn-cli>"
  COMMENT "Making the Windows installer"
  VERBATIM)
add_custom_target(vorn_installer ALL DEPENDS "${VORN_INSTALLER}")
