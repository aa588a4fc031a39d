# The Windows program: the portable logic plus its Win32 shell and resources.

enable_language(RC)

add_executable(torva WIN32
  app/main_win32.cpp
  app/window_proc_win32.cpp
  app/about_win32.cpp
  app/platform_win32.cpp
  serial/port_config_win32.cpp
  ui/controls_win32.cpp
  ui/paint_win32.cpp
  res/torva.rc
)
target_link_libraries(torva PRIVATE torva_core)
target_compile_definitions(torva PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX)
if(MINGW)
  # Everything in the .exe: no MinGW runtime DLLs to ship beside it.
  target_link_options(torva PRIVATE -static -static-libgcc -static-libstdc++)
endif()

# The pictures the window paints, next to the program for the tests and ./run.
file(GLOB torva_bitmaps CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bitmaps/*.bmp)
foreach(bitmap ${torva_bitmaps})
  configure_file(${bitmap} ${CMAKE_CURRENT_BINARY_DIR} COPYONLY)
endforeach()

if(EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/CMakeLists.txt)
  add_subdirectory(tests/e2e)
endif()

# ---------------------------------------------------------------- release archive
# `cpack --config build/windows/CPackConfig.cmake` makes torva-<version>-win64.zip: the program and its
# four pictures in one folder, to unzip and run as is (the .exe needs only Windows' own DLLs).
install(TARGETS torva RUNTIME DESTINATION .)
install(FILES ${torva_bitmaps} DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME torva)
set(CPACK_PACKAGE_VENDOR Torva)
set(CPACK_PACKAGE_FILE_NAME torva-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME release_zip
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/release/check_release_zip.py
            --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake --out ${CMAKE_BINARY_DIR}/release-check
            --name torva-${PROJECT_VERSION}-win64 --bitmaps ${PROJECT_SOURCE_DIR}/bitmaps
            --objdump ${CMAKE_OBJDUMP})
  set_tests_properties(release_zip PROPERTIES TIMEOUT 120)
endif()
