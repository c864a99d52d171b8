# Spreadsheets: zip archives on zlib (inflate, deflate, CRC-32); the XML is our own scanner.
# AES, MD5 and outward HTTP go through the OS layer (vorelink_os), which links their libraries.
pkg_check_modules(VORELINK_ZLIB REQUIRED IMPORTED_TARGET GLOBAL zlib)
target_link_libraries(vorelink_global PUBLIC PkgConfig::VORELINK_ZLIB)
