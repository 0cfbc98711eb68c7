# U_About and the version stand-in: the test executable carries the program's version resource;
# version_probe carries one without a translation table.
add_executable(version_probe ${CMAKE_CURRENT_LIST_DIR}/version_probe.cpp)
krb_add_version_resource(version_probe ${CMAKE_CURRENT_LIST_DIR}/version_no_translation.txt)

krb_add_gtest(version_test ${CMAKE_CURRENT_LIST_DIR}/version_test.cpp)
krb_add_version_resource(version_test)
target_link_libraries(version_test PRIVATE krb_about)
target_compile_definitions(version_test PRIVATE KRB_VERSION_PROBE="$<TARGET_FILE:version_probe>")
add_dependencies(version_test version_probe)

# The named mutex of the Win32 stand-in, across processes.
krb_add_gtest(mutex_test ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp)
target_link_libraries(mutex_test PRIVATE krb_win32)
