# The Windows release: zentrik.exe and update.exe side by side in
# zentrik-<version>-windows-x86_64.zip (`cmake --build --preset windows --target package`).
install(TARGETS zentrik update RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "zentrik-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)
include(CPack)
