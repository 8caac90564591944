cmake_minimum_required(VERSION 3.21)
# Puts the LAN driver module MODULE where a program built in PROGRAM_DIR looks for it
# (RELATIVE to that folder). The file and the folders between it and the nearest folder that
# also holds the program are readable by all and writable by their owner only, whatever the
# umask: the program refuses the module otherwise.
cmake_path(APPEND PROGRAM_DIR ${RELATIVE} OUTPUT_VARIABLE place)
cmake_path(NORMAL_PATH place)
cmake_path(GET place PARENT_PATH folder)
file(MAKE_DIRECTORY ${folder})
set(open_to_owner OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
while(TRUE)
  cmake_path(IS_PREFIX folder "${PROGRAM_DIR}" NORMALIZE shared)
  if(shared)
    break()
  endif()
  file(CHMOD ${folder} DIRECTORY_PERMISSIONS ${open_to_owner})
  cmake_path(GET folder PARENT_PATH folder)
endwhile()
# Renamed into place, so that a program started meanwhile never loads half a copy.
file(COPY_FILE ${MODULE} ${place}.new)
file(CHMOD ${place}.new FILE_PERMISSIONS ${open_to_owner})
file(RENAME ${place}.new ${place})
