# Outside libraries behind the helpers: AES and MD5 (OpenSSL), spreadsheet writing
# (libxlsxwriter) and reading (libzip + pugixml); image fetching goes through the HTTP
# client of the OS layer.
pkg_check_modules(VORELINK_GLOBAL_DEPS REQUIRED IMPORTED_TARGET GLOBAL
  libcrypto xlsxwriter libzip pugixml)
target_link_libraries(vorelink_global PUBLIC PkgConfig::VORELINK_GLOBAL_DEPS vorelink_os_http)
