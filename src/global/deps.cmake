# Outside libraries behind the helpers: image fetching (libcurl).
pkg_check_modules(VORELINK_GLOBAL_DEPS REQUIRED IMPORTED_TARGET GLOBAL
  libcurl)
target_link_libraries(vorelink_global PUBLIC PkgConfig::VORELINK_GLOBAL_DEPS)
# Spreadsheets: zip archives on zlib (inflate, deflate, CRC-32); the XML is our own scanner.
pkg_check_modules(VORELINK_ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
target_link_libraries(vorelink_global PUBLIC PkgConfig::VORELINK_ZLIB)
