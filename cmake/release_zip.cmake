# ---------------------------------------------------------------- release archive
# `cpack --config build/windows/CPackConfig.cmake` makes torva-<version>-win64.zip: the window, torvactl
# and the window's four pictures in one folder, to unzip and run as is (both need only Windows' own DLLs).
install(TARGETS torva torvactl RUNTIME DESTINATION .)
install(FILES ${torva_picture_files} DESTINATION .)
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
