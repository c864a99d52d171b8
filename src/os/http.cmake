# The HTTP client: one interface (HttpClient.h), libcurl behind it on Linux. Only this
# library links libcurl; everything else that speaks HTTP outward goes through it.
pkg_check_modules(VORELINK_OS_HTTP_CURL REQUIRED IMPORTED_TARGET libcurl)
add_library(vorelink_os_http STATIC "${CMAKE_CURRENT_LIST_DIR}/HttpClientCurl.cpp")
target_include_directories(vorelink_os_http PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(vorelink_os_http PUBLIC vorelink_global_core vorelink_sErr fmt::fmt Threads::Threads
  PRIVATE PkgConfig::VORELINK_OS_HTTP_CURL)
vorelink_use_pch(vorelink_os_http)
