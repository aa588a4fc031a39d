# `cmake --preset package && cmake --build --preset package && cpack --config build/package/CPackConfig.cmake`
# makes torvactl_<version>_amd64.deb: torvactl and the simulated controller in /usr/bin, built without the
# test build's sanitizers.
install(TARGETS torvactl torva_sim RUNTIME DESTINATION bin)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvactl)
set(CPACK_PACKAGE_VENDOR Torva)
set(CPACK_PACKAGE_CONTACT "Torva <support@torva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Torva motor speed programmer from the command line, and a simulated controller")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(TORVA_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME deb_package
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/release/check_deb_package.py
            --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_SOURCE_DIR}/build/package)
  set_tests_properties(deb_package PROPERTIES TIMEOUT 600)
endif()
