# The service client's logic above the transport: answers and messages, the catalog document, and
# the store check of catalog entries. No window and no GUI library, so the fuzz targets use it too.
add_library(velvra_catalog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/service_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalog_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture_store_check.cpp)
velvra_target_settings(velvra_catalog)
target_link_libraries(velvra_catalog PUBLIC velvra_plugin PRIVATE velvra_headers)
