# The install layout: `cmake --install <build> --prefix P` puts a working program into any prefix.
#
#   P/lib/halyard/                 the programs (streamer, updater, disk-image tool, opener), their
#                                  libraries, the media converter and prober links, the installer,
#                                  uninstaller and desktop-entry scripts, the product metadata and
#                                  the list of installed files. Each program finds the others beside
#                                  its own file, so the folder works wherever the prefix is.
#   P/bin/halyard-streamer         link to the streamer
#   P/share/applications/halyard-streamer.desktop
#   P/share/halyard/icons/         the connection-state icons and the application icon
#   P/share/doc/halyard-streamer/  the licence notices
#
# The version written into the product metadata is the build's, unless the environment variable
# HALYARD_PRODUCT_VERSION names another (the update-image script uses it).

set(HALYARD_INSTALL_PROGRAMS Halyard.Mac.Streamer Halyard.Updater.Mac halyard-diskimage halyard-open)
# Included after every folder: a program missing here would leave an install without it.
foreach(program ${HALYARD_INSTALL_PROGRAMS})
  if(NOT TARGET ${program})
    message(FATAL_ERROR "Install layout: the program ${program} is not part of the build")
  endif()
endforeach()

set(HALYARD_BUNDLE_DIR lib/halyard)
set(HALYARD_INSTALLER_DIR ${PROJECT_SOURCE_DIR}/mac-streamer/installer)

# The shared libraries of this tree the programs load, found through their link interfaces.
function(halyard_shared_closure out)
  set(queue ${ARGN})
  set(seen)
  set(shared)
  while(queue)
    list(POP_FRONT queue item)
    # $<LINK_ONLY:x> and similar wrappers of a plain target name.
    string(REGEX REPLACE "^\\$<[A-Z_]+:([^>]+)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR "${item}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND shared "${item}")
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links "${item}" ${property})
      if(links)
        list(APPEND queue ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} ${shared} PARENT_SCOPE)
endfunction()
halyard_shared_closure(HALYARD_INSTALL_LIBRARIES ${HALYARD_INSTALL_PROGRAMS})

set_target_properties(${HALYARD_INSTALL_PROGRAMS} ${HALYARD_INSTALL_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${HALYARD_INSTALL_PROGRAMS} ${HALYARD_INSTALL_LIBRARIES}
  RUNTIME DESTINATION ${HALYARD_BUNDLE_DIR}
  LIBRARY DESTINATION ${HALYARD_BUNDLE_DIR})
install(PROGRAMS ${HALYARD_INSTALLER_DIR}/install-update.sh ${HALYARD_INSTALLER_DIR}/uninstall.sh
  DESTINATION ${HALYARD_BUNDLE_DIR})

# Icons: the images the services embed (mac-streamer/resources/icons).
if(NOT HALYARD_ICON_FILES OR NOT HALYARD_APPLICATION_ICON)
  message(FATAL_ERROR "Install layout: the icon images are not known")
endif()
foreach(icon ${HALYARD_ICON_FILES})
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "Install layout: the icon ${icon} is missing")
  endif()
endforeach()
cmake_path(GET HALYARD_APPLICATION_ICON FILENAME HALYARD_APP_ICON)
install(FILES ${HALYARD_ICON_FILES} DESTINATION share/halyard/icons)

# The licence notices, as the about window shows them.
add_executable(halyard-license-notices ${PROJECT_SOURCE_DIR}/mac-streamer/app/tools/LicenseNotices.cpp)
target_link_libraries(halyard-license-notices PRIVATE Halyard.Mac.Streamer.Services)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/licence-notices.txt
  COMMAND halyard-license-notices ${CMAKE_BINARY_DIR}/licence-notices.txt
  DEPENDS halyard-license-notices VERBATIM)
add_custom_target(halyard-notices ALL DEPENDS ${CMAKE_BINARY_DIR}/licence-notices.txt)
install(FILES ${CMAKE_BINARY_DIR}/licence-notices.txt DESTINATION share/doc/halyard-streamer RENAME NOTICES.txt)

configure_file(${HALYARD_INSTALLER_DIR}/desktop-entry.sh ${CMAKE_BINARY_DIR}/installer/desktop-entry.sh
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_BINARY_DIR}/installer/desktop-entry.sh DESTINATION ${HALYARD_BUNDLE_DIR})

# Written at install time, for the prefix being installed into; last, the list of installed files
# that the installer script and the uninstaller go by (paths relative to the prefix).
install(CODE "
set(halyard_version \"${PROJECT_VERSION}.0\")
set(halyard_ffmpeg \"${HALYARD_FFMPEG_PROGRAM}\")
set(halyard_ffprobe \"${HALYARD_FFPROBE_PROGRAM}\")
set(halyard_bundle \"${HALYARD_BUNDLE_DIR}\")
")
install(CODE [[
set(halyard_prefix "${CMAKE_INSTALL_PREFIX}")
cmake_path(ABSOLUTE_PATH halyard_prefix NORMALIZE)
string(REGEX REPLACE "/$" "" halyard_prefix "${halyard_prefix}")
set(halyard_root "$ENV{DESTDIR}${halyard_prefix}")
if(DEFINED ENV{HALYARD_PRODUCT_VERSION})
  if(NOT "$ENV{HALYARD_PRODUCT_VERSION}" MATCHES "^[0-9]+(\\.[0-9]+)(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "HALYARD_PRODUCT_VERSION '$ENV{HALYARD_PRODUCT_VERSION}' is not a version")
  endif()
  set(halyard_version "$ENV{HALYARD_PRODUCT_VERSION}")
endif()
set(halyard_written)
file(WRITE "${halyard_root}/${halyard_bundle}/product.json"
  "{\"ProductName\": \"Halyard\", \"ProductVersion\": \"${halyard_version}\"}\n")
list(APPEND halyard_written "${halyard_root}/${halyard_bundle}/product.json")
foreach(link "${halyard_bundle}/ffmpeg=${halyard_ffmpeg}" "${halyard_bundle}/ffprobe=${halyard_ffprobe}"
             "bin/halyard-streamer=../${halyard_bundle}/Halyard.Mac.Streamer")
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${link}")
  set(halyard_link "${halyard_root}/${CMAKE_MATCH_1}")
  cmake_path(GET halyard_link PARENT_PATH halyard_link_folder)
  file(MAKE_DIRECTORY "${halyard_link_folder}")
  file(REMOVE "${halyard_root}/${CMAKE_MATCH_1}")
  file(CREATE_LINK "${CMAKE_MATCH_2}" "${halyard_root}/${CMAKE_MATCH_1}" SYMBOLIC)
  list(APPEND halyard_written "${halyard_root}/${CMAKE_MATCH_1}")
endforeach()
file(MAKE_DIRECTORY "${halyard_root}/share/applications")
execute_process(COMMAND /bin/sh "${halyard_root}/${halyard_bundle}/desktop-entry.sh" "${halyard_prefix}"
  OUTPUT_FILE "${halyard_root}/share/applications/halyard-streamer.desktop" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Cannot write the desktop entry")
endif()
list(APPEND halyard_written "${halyard_root}/share/applications/halyard-streamer.desktop")
set(halyard_manifest "${halyard_root}/${halyard_bundle}/install-manifest.txt")
list(APPEND halyard_written "${halyard_manifest}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${halyard_written})
set(halyard_lines)
foreach(file ${CMAKE_INSTALL_MANIFEST_FILES})
  file(RELATIVE_PATH relative "${halyard_root}" "${file}")
  if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}")
    continue()
  endif()
  list(APPEND halyard_lines "${relative}")
endforeach()
list(REMOVE_DUPLICATES halyard_lines)
list(JOIN halyard_lines "\n" halyard_text)
file(WRITE "${halyard_manifest}" "${halyard_text}\n")
message(STATUS "Installing: ${halyard_manifest}")
]])
