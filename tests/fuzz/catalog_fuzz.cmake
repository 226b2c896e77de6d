# Outside input of the service client: catalog documents, error bodies, thumbnail JPEGs.
velvra_fuzz(catalog_document SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalog_document_fuzz.cpp LIBS velvra_catalog)
velvra_fuzz(error_body SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_body_fuzz.cpp LIBS velvra_catalog)
velvra_fuzz(jpeg_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_decode_fuzz.cpp LIBS velvra_plugin)
