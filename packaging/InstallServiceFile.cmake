# Run by `cmake --install` and cpack: installs the service manager's file
# made from korvidane_template into korvidane_destination under the prefix
# being installed to, with @KORVIDANE_EXECUTABLE@ naming the installed
# executable (korvidane_executable under that prefix). Included, not
# called, so that file(INSTALL) records the file in the install manifest.
get_filename_component(korvidane_name "${korvidane_template}" NAME_WLE)
# A relative prefix is relative to the folder the install runs in.
get_filename_component(korvidane_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# A folder of its own for every destination: installs into several
# prefixes may run at once from one build folder.
string(SHA1 korvidane_tag "$ENV{DESTDIR}${korvidane_prefix}")
set(korvidane_scratch "${korvidane_scratch_parent}/service-file-${korvidane_tag}")
set(KORVIDANE_EXECUTABLE "${korvidane_prefix}/${korvidane_executable}")
configure_file("${korvidane_template}" "${korvidane_scratch}/${korvidane_name}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${korvidane_destination}" TYPE FILE
     FILES "${korvidane_scratch}/${korvidane_name}")
file(REMOVE_RECURSE "${korvidane_scratch}")
