# `cmake --preset package && cmake --build --preset package && cpack --config build/package/CPackConfig.cmake`
# makes torvactl_<version>_amd64.deb: torvactl and the simulated controller in /usr/bin, built without the
# test build's sanitizers and stripped, with their manual pages, torvactl's bash completion, the station's
# and the collector's systemd units with their user, and the copyright and changelog Debian asks of every
# package (cmake/deb/).
set(deb_source ${PROJECT_SOURCE_DIR}/cmake/deb)
set(deb_out ${CMAKE_BINARY_DIR}/deb)

# The changelog's newest entry names the version the package is given.
file(STRINGS ${deb_source}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^torvactl \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/deb/changelog: the newest entry must be for version ${PROJECT_VERSION}")
endif()

# Debian wants manual pages and the changelog compressed with gzip -9n (no name or time stored, so the
# same sources give the same bytes).
set(deb_gzipped "")
foreach(source ${PROJECT_SOURCE_DIR}/docs/man/torvactl.1 ${PROJECT_SOURCE_DIR}/docs/man/torva_sim.1
               ${deb_source}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${deb_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${deb_out}/${name}
    COMMAND gzip -9nf ${deb_out}/${name}
    DEPENDS ${source} VERBATIM)
  list(APPEND deb_gzipped ${deb_out}/${name}.gz)
endforeach()
add_custom_target(deb_files ALL DEPENDS ${deb_gzipped})

install(TARGETS torvactl torva_sim RUNTIME DESTINATION bin)
# As Debian's own packages are stripped (dh_strip): without the compilers' names in .comment either.
install(CODE "foreach(program torvactl torva_sim)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
endforeach()")
install(FILES ${deb_out}/torvactl.1.gz ${deb_out}/torva_sim.1.gz DESTINATION share/man/man1)
install(FILES ${deb_out}/changelog.gz ${deb_source}/copyright DESTINATION share/doc/torvactl)
install(FILES ${deb_source}/torvactl.bash-completion DESTINATION share/bash-completion/completions
        RENAME torvactl)
# The station and the collector as systemd services, and the user they run as (made by postinst).
install(FILES ${deb_source}/torva-station@.service ${deb_source}/torva-collect@.service
        DESTINATION lib/systemd/system)
install(FILES ${deb_source}/torvactl.sysusers DESTINATION lib/sysusers.d RENAME torvactl.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${deb_source}/postinst;${deb_source}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvactl)
set(CPACK_PACKAGE_VENDOR Torva)
set(CPACK_PACKAGE_CONTACT "Torva <support@torva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Torva motor speed programmer from the command line, and a simulated controller")
# Lines under 80 columns, as dpkg shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "torvactl reads and sets the three speeds, the direction and the reversing\n"
  "mode of a Torva motor controller through its USB-to-serial programming\n"
  "box, as the Windows program does. Its station command programs unit after\n"
  "unit to one golden file and keeps an audit log; its report command sums\n"
  "such logs up. The station and the plant's collector run as systemd\n"
  "services (torva-station@NAME, torva-collect@NAME).\n"
  "\n"
  "torva_sim answers on a pseudo-terminal like the controller, to try\n"
  "torvactl without one.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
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
  add_test(NAME bash_completion
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/release/test_completion.py
            --script ${deb_source}/torvactl.bash-completion)
  # Under a second alone; the host tests' nice 15 beside the Wine suites and a busy core once stretched it
  # past 60 s. The limit is only for a hang.
  set_tests_properties(bash_completion PROPERTIES TIMEOUT 300)
endif()
