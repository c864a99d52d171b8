# Outside libraries behind the helpers: image fetching (libcurl),
# spreadsheet writing (libxlsxwriter) and reading (libzip + pugixml).
pkg_check_modules(VORELINK_GLOBAL_DEPS REQUIRED IMPORTED_TARGET GLOBAL
  libcurl xlsxwriter libzip pugixml)
target_link_libraries(vorelink_global PUBLIC PkgConfig::VORELINK_GLOBAL_DEPS)
