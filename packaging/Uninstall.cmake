# Run by the uninstall target: removes every file that the last
# `cmake --install` of this build folder recorded in its manifest
# (korvidane_manifest), then the service's own folders (named korvidane,
# and those inside them) that this leaves empty. Files added there since
# are kept, and so are folders that other software shares.
if(NOT EXISTS "${korvidane_manifest}")
  message(FATAL_ERROR "${korvidane_manifest} is missing: nothing was installed from this build folder")
endif()
file(STRINGS "${korvidane_manifest}" korvidane_installed)
set(korvidane_folders)
foreach(path IN LISTS korvidane_installed)
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  list(APPEND korvidane_folders "${folder}")
endforeach()

foreach(folder IN LISTS korvidane_folders)
  while(IS_DIRECTORY "${folder}" AND folder MATCHES "/korvidane(/|$)")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left)
      break()
    endif()
    message(STATUS "Removing ${folder}/")
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
