# The browser extension, packed: a CRX3 signed with the packing key, so that
# every build gives it the same id, and the listing that makes Chromium-family
# browsers install it into every profile.
#   TARVOLO_EXTENSION_KEY   the PEM private key that signs the packed extension
#   TARVOLO_PACKED_EXTENSION_ID   the id it gives (computed here)
#   TARVOLO_UNPACKED_EXTENSION_ID the id of the unpacked extension, from the
#                                 "key" of its manifest (tst_nativehostsetup checks it)
set(TARVOLO_EXTENSION_KEY ${CMAKE_SOURCE_DIR}/browser/extension/packing-key.pem CACHE FILEPATH
    "PEM private key that signs the packed browser extension; its public key gives the extension's id")
find_program(OPENSSL_PROGRAM openssl REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${TARVOLO_EXTENSION_KEY} -pubout -outform DER
                        -out ${CMAKE_BINARY_DIR}/packaging/extension-public.der
                RESULT_VARIABLE key_failed ERROR_VARIABLE key_error)
if(key_failed)
    message(FATAL_ERROR "The extension's packing key ${TARVOLO_EXTENSION_KEY} cannot be read: ${key_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVOLO_EXTENSION_KEY})
# The id: the first 32 hex digits of the public key's SHA-256, 0-f written as a-p.
file(SHA256 ${CMAKE_BINARY_DIR}/packaging/extension-public.der key_hash)
string(SUBSTRING ${key_hash} 0 32 key_hash)
set(TARVOLO_PACKED_EXTENSION_ID "")
foreach(i RANGE 0 31)
    string(SUBSTRING ${key_hash} ${i} 1 digit)
    string(FIND "0123456789abcdef" ${digit} value)
    string(SUBSTRING "abcdefghijklmnop" ${value} 1 letter)
    string(APPEND TARVOLO_PACKED_EXTENSION_ID ${letter})
endforeach()
set(TARVOLO_UNPACKED_EXTENSION_ID lhhghmjdhmenplpjpkihmglledobpeoh)
# The listing names the version: a new one in the manifest configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/browser/extension/manifest.json)
file(READ ${CMAKE_SOURCE_DIR}/browser/extension/manifest.json extension_manifest)
string(JSON TARVOLO_EXTENSION_VERSION GET "${extension_manifest}" version)
message(STATUS "Packed browser extension: id ${TARVOLO_PACKED_EXTENSION_ID}, version ${TARVOLO_EXTENSION_VERSION}")

add_executable(crx_pack packaging/crx_pack.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(crx_pack PRIVATE OpenSSL::Crypto ZLIB::ZLIB)
set_target_properties(crx_pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
# The extension's files, as the browsers load them: the same scripts and
# pages for Chromium and Firefox, each with its own manifest, and the icons
# drawn at build time.
set(TARVOLO_EXTENSION_PAGES background.js popup.html popup.js popup.css shift.js)
list(TRANSFORM TARVOLO_EXTENSION_PAGES PREPEND ${CMAKE_SOURCE_DIR}/browser/extension/)
set(TARVOLO_EXTENSION_ICONS)
foreach(size 16 32 48 128)
    list(APPEND TARVOLO_EXTENSION_ICONS ${TARVOLO_APP_DIR}/extension/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${TARVOLO_EXTENSION_ICONS}
    COMMAND make_icons ${TARVOLO_APP_DIR}/extension --extension
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVOLO_APP_DIR}/extension/firefox
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVOLO_EXTENSION_ICONS} ${TARVOLO_APP_DIR}/extension/firefox/
    DEPENDS make_icons COMMENT "Drawing the browser extension's icons")
add_custom_target(extension_icons ALL DEPENDS ${TARVOLO_EXTENSION_ICONS})

set(TARVOLO_CRX ${TARVOLO_APP_DIR}/extension/tarvolo-media-finder.crx)
add_custom_command(OUTPUT ${TARVOLO_CRX}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVOLO_APP_DIR}/extension
    COMMAND crx_pack ${TARVOLO_EXTENSION_KEY} ${TARVOLO_CRX}
        ${CMAKE_SOURCE_DIR}/browser/extension/manifest.json ${TARVOLO_EXTENSION_PAGES} ${TARVOLO_EXTENSION_ICONS}
    DEPENDS crx_pack ${TARVOLO_EXTENSION_KEY}
        ${CMAKE_SOURCE_DIR}/browser/extension/manifest.json ${TARVOLO_EXTENSION_PAGES} ${TARVOLO_EXTENSION_ICONS}
    COMMENT "Packing the browser extension (${TARVOLO_PACKED_EXTENSION_ID})")
add_custom_target(extension_crx ALL DEPENDS ${TARVOLO_CRX})
