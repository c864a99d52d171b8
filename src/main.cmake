# The libraries the program itself is made of; a folder joins here once main() uses it.
target_link_libraries(vorelink PRIVATE vorelink_appWeb vorelink_cron vorelink_media_release_comm vorelink_migrates vorelink_orm vorelink_config
  vorelink_logs vorelink_global vorelink_sErr)
vorelink_use_pch(vorelink)
