# torvactl's rooms: each folder is a library that sees only itself and the rooms below it. Its include
# folder in the build tree holds links to those rooms alone, so an include that runs back up the floors
# fails to compile instead of waiting for a review. The arrows:
#   cli -> station, report, broker, status, session, audit;  station -> session, broker, status, audit;
#   report -> audit;  broker -> status, audit;  status -> audit;  session -> core;  audit -> core.
# Where the build machine cannot make symbolic links (MSVC on Windows without the right), the room sees
# the whole tree: the Linux builds still hold the line.
function(torva_room_view target)
  set(view ${CMAKE_BINARY_DIR}/rooms/${target})
  file(MAKE_DIRECTORY ${view})
  set(linked TRUE)
  foreach(room ${ARGN})
    if(NOT EXISTS ${view}/${room})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${view}/${room} RESULT made SYMBOLIC)
      if(NOT made STREQUAL "0")
        set(linked FALSE)
      endif()
    endif()
  endforeach()
  if(linked)
    set(${target}_view ${view} PARENT_SCOPE)
  else()
    set(${target}_view ${PROJECT_SOURCE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# torva_room(NAME SOURCES ... SEES rooms... LINKS libraries...): a static library of the room NAME.
function(torva_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;SEES;LINKS" ${ARGN})
  set(target torva_${name})
  add_library(${target} STATIC ${ROOM_SOURCES})
  torva_room_view(${target} ${name} ${ROOM_SEES})
  target_include_directories(${target} PUBLIC ${${target}_view})
  target_link_libraries(${target} PUBLIC ${ROOM_LINKS})
endfunction()
