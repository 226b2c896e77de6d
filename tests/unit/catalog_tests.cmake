# The service client's logic above the transport, the local texture store, JPEG decoding and the
# thumbnail table.
velvra_test(service_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_errors_test.cpp LIBS velvra_catalog)
velvra_test(catalog_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_document_test.cpp
            LIBS velvra_catalog velvra_headers)
velvra_test(texture_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_store_test.cpp LIBS velvra_catalog)
velvra_test(jpeg_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_decode_test.cpp LIBS velvra_plugin velvra_headers)
velvra_test(thumbnails SOURCES ${CMAKE_CURRENT_LIST_DIR}/thumbnails_test.cpp LIBS velvra_test_support)
