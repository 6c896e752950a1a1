# Runs at install time: writes the menu entry with the program's installed
# path in its Exec line. CMAKE_INSTALL_PREFIX is the prefix of this install
# (`cmake --install build --prefix DIR`); DESTDIR, when set, only relocates
# where the files land, not the paths written into them.
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${TARNFELD_${dir}}")
    set(full_${dir} "${TARNFELD_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${TARNFELD_${dir}}")
  endif()
endforeach()

set(program "${full_BINDIR}/tarnfeld")
# A path with characters other than these is quoted, as the Exec key asks:
# inside the quotes \ " ` and $ take a backslash, and the key's string type
# then doubles every backslash once more.
if(NOT program MATCHES "^[-A-Za-z0-9_./+@]+$")
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()

file(READ "${TARNFELD_DESKTOP_SOURCE}" entry)
string(REPLACE "\nExec=tarnfeld " "\nExec=${program} " entry "${entry}")
string(FIND "${entry}" "\nExec=${program} " exec_at)
if(exec_at EQUAL -1)
  message(FATAL_ERROR "the menu entry ${TARNFELD_DESKTOP_SOURCE} has no Exec line to point at the program")
endif()

set(target "$ENV{DESTDIR}${full_DATADIR}/applications/${TARNFELD_DESKTOP_NAME}")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
