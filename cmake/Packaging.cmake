# The Debian package of the app and the command: `cpack -G DEB` in a Release build folder.
# What goes in is what the install rules below (and the programs' own) place under /usr; the
# files made for it are built by `vorn_package_files`, which every package build needs first.
set(package_dir "${CMAKE_BINARY_DIR}/packaging")
set(package_name vorn-laptop-app)
set(package_doc "share/doc/${package_name}")
file(MAKE_DIRECTORY "${package_dir}")
find_program(VORN_GZIP gzip REQUIRED)
find_program(VORN_CONVERT convert)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# `vorn` is the command's everyday name; the link is relative, as Debian's policy wants
# within one folder.
file(CREATE_LINK vorn-cli "${package_dir}/vorn" SYMBOLIC)
install(FILES "${package_dir}/vorn" DESTINATION bin)

# Files compressed as Debian wants them: the most compression, no name or time stamp inside,
# so that two builds make the same bytes.
set(package_files)
function(vorn_package_gzip out input)
  add_custom_command(OUTPUT "${out}"
    COMMAND "${VORN_GZIP}" -9nc "${input}" > "${out}"
    DEPENDS "${input}"
    VERBATIM)
  set(package_files ${package_files} "${out}" PARENT_SCOPE)
endfunction()

# The programs' manual pages; `vorn` shares the command's.
foreach(page vorn-cli vorn-laptop-app)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/${page}.1.in" "${package_dir}/${page}.1" @ONLY)
  vorn_package_gzip("${package_dir}/${page}.1.gz" "${package_dir}/${page}.1")
  install(FILES "${package_dir}/${page}.1.gz" DESTINATION share/man/man1)
endforeach()
file(CREATE_LINK vorn-cli.1.gz "${package_dir}/vorn.1.gz" SYMBOLIC)
install(FILES "${package_dir}/vorn.1.gz" DESTINATION share/man/man1)

# The menu entry: the same one the app writes for itself when it runs as an AppImage, with the
# installed program's name in place of the AppImage's path.
if(TARGET vorn-laptop-app)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/vorn.desktop.in" "${package_dir}/${VORN_APP_ID}.desktop" @ONLY)
  install(FILES "${package_dir}/${VORN_APP_ID}.desktop" DESTINATION share/applications)

  # One drawn size exists; the menu's other sizes are scaled from it when the build has the tool.
  set(icon_source "${CMAKE_SOURCE_DIR}/app/icons/vorn.png")
  install(FILES "${icon_source}" DESTINATION share/icons/hicolor/128x128/apps RENAME "${VORN_APP_ID}.png")
  if(VORN_CONVERT)
    foreach(size 16 32 48 64)
      set(icon "${package_dir}/icons/${size}/${VORN_APP_ID}.png")
      add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${package_dir}/icons/${size}"
        COMMAND "${VORN_CONVERT}" "${icon_source}" -resize ${size}x${size} -strip "${icon}"
        DEPENDS "${icon_source}"
        VERBATIM)
      list(APPEND package_files "${icon}")
      install(FILES "${icon}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
    endforeach()
  else()
    message(STATUS "convert not found: the package carries only the 128x128 icon")
  endif()
endif()

# The copyright file: the licenses `vorn licenses` shows, from the manifest the command's build
# writes, in Debian's machine-readable form.
set(package_copyright "${package_dir}/copyright")
set(license_manifest "${CMAKE_BINARY_DIR}/cli/licenses/manifest.txt")
add_custom_command(OUTPUT "${package_copyright}"
  COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${license_manifest} -DOUTPUT=${package_copyright}
          -DFORMAT=debian "-DNOTICE=${VORN_LEGAL_NOTICE}"
          -P "${CMAKE_SOURCE_DIR}/cmake/GatherLicenses.cmake"
  DEPENDS "${license_manifest}" "${CMAKE_SOURCE_DIR}/cmake/GatherLicenses.cmake"
  VERBATIM)
list(APPEND package_files "${package_copyright}")
install(FILES "${package_copyright}" DESTINATION "${package_doc}")

string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VORN_PACKAGE_MAINTAINER "vorn <support@${VORN_SERVICE_HOST}>")
# The version has no Debian revision: a native package, whose one changelog is changelog.gz.
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${package_dir}/changelog" @ONLY)
vorn_package_gzip("${package_dir}/changelog.gz" "${package_dir}/changelog")
install(FILES "${package_dir}/changelog.gz" DESTINATION "${package_doc}")

add_custom_target(vorn_package_files ALL DEPENDS ${package_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${package_name}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "vorn")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "laptop app and command for your vorn development server")
# CPack puts the summary above this, as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vorn connects this laptop to your own remote development server: the tray
app signs you in, keeps your files in sync and opens terminals on the
server; the vorn command does the same from a shell.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${VORN_SERVICE_HOST}")
# The libraries the programs link, as dpkg-shlibdeps finds them, and the programs they run:
# every call of the service goes through curl, every connection through ssh, and the app asks
# for administrator rights with pkexec (policykit-1 before Debian 12 split it). Recommended:
# the key ring, the browsers' certificate store and the tray check have fallbacks or only warn
# without theirs; sudo serves the command's elevation alone, and the clipboard tools the
# clipboard alone, which connecting also installs (tests/deb_package.py holds the list).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libarchive is opened at run time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl, openssh-client, libarchive13, pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libsecret-tools, libnss3-tools, libglib2.0-bin, sudo, wl-clipboard, xclip")
include(CPack)
