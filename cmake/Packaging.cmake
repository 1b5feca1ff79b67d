# Install rules and the Debian package (cpack -G DEB, or the "package" target).
#   /usr/bin/tarvolo                 -> ../lib/tarvolo/tarvolo
#   /usr/lib/tarvolo/                the program, Core.dll, avformat.dll, the native host,
#                                    the extension, the shipped setting.ini, the guide pages,
#                                    and the mark of an installed copy (settings live in
#                                    ~/.config/tarvolo)
#   /usr/share/applications, icons, metainfo, doc
#   system-wide host manifests for Chromium, Chrome and Firefox
include(GNUInstallDirs)
set(TARVOLO_LIBDIR lib/tarvolo)
set(TARVOLO_HOST_PATH /usr/${TARVOLO_LIBDIR}/tarvolo-native-host)

install(TARGETS tarvolo tarvolo-native-host avformat RUNTIME DESTINATION ${TARVOLO_LIBDIR})
install(TARGETS Core LIBRARY DESTINATION ${TARVOLO_LIBDIR})
install(FILES resources/setting.ini resources/guide.html resources/about.html resources/tarvolo.pac
        DESTINATION ${TARVOLO_LIBDIR})
install(FILES docs/browser-popup-1x.png DESTINATION ${TARVOLO_LIBDIR} RENAME browser-popup.png)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/installed-copy "")
install(FILES ${CMAKE_BINARY_DIR}/packaging/installed-copy DESTINATION ${TARVOLO_LIBDIR})
install(FILES browser/extension/manifest.json ${TARVOLO_EXTENSION_PAGES} ${TARVOLO_EXTENSION_ICONS}
        browser/extension/README.md DESTINATION ${TARVOLO_LIBDIR}/extension)
install(FILES ${TARVOLO_CRX} DESTINATION ${TARVOLO_LIBDIR}/extension)
install(FILES ${TARVOLO_APP_DIR}/test-clip.mp4 DESTINATION ${TARVOLO_LIBDIR})
# Chromium (and Google Chrome) install the packed extension named by a file
# in these folders into every profile at its next start; no developer mode.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/${TARVOLO_PACKED_EXTENSION_ID}.json
"{
  \"external_crx\": \"/usr/${TARVOLO_LIBDIR}/extension/tarvolo-media-finder.crx\",
  \"external_version\": \"${TARVOLO_EXTENSION_VERSION}\"
}
")
foreach(folder share/chromium/extensions share/google-chrome/extensions)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${TARVOLO_PACKED_EXTENSION_ID}.json DESTINATION ${folder})
endforeach()
install(FILES browser/extension/firefox/manifest.json ${TARVOLO_EXTENSION_PAGES} ${TARVOLO_EXTENSION_ICONS}
        DESTINATION ${TARVOLO_LIBDIR}/extension/firefox)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/tarvolo/tarvolo ${CMAKE_BINARY_DIR}/packaging/tarvolo SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tarvolo DESTINATION bin)

# Firefox ESR of Debian loads unsigned extensions from the system scope: the
# extension is offered to every user's Firefox from here.
file(CREATE_LINK ../../../../lib/tarvolo/extension/firefox ${CMAKE_BINARY_DIR}/packaging/media-finder@tarvolo.local SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/media-finder@tarvolo.local
        DESTINATION share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384})

# Desktop entry, icons, AppStream.
install(FILES packaging/tarvolo.desktop DESTINATION share/applications)
install(FILES packaging/tarvolo.svg DESTINATION share/icons/hicolor/scalable/apps)
add_executable(make_icons packaging/make_icons.cpp)
target_link_libraries(make_icons PRIVATE tarvolo_widgets)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/icons/256x256/tarvolo.png
    COMMAND make_icons ${CMAKE_BINARY_DIR}/packaging/icons
    DEPENDS make_icons COMMENT "Drawing the application icons")
add_custom_target(app_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/icons/256x256/tarvolo.png)
foreach(size 48 64 128 256)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/tarvolo.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES packaging/com.tarvolo.Tarvolo.metainfo.xml DESTINATION share/metainfo)

# The host manifests every user's browsers find.
foreach(kind chromium firefox)
    if(kind STREQUAL "firefox")
        set(ALLOWED_KEY allowed_extensions)
        set(ALLOWED_VALUE media-finder@tarvolo.local)
    else()
        set(ALLOWED_KEY allowed_origins)
        # The packed id, and the unpacked one for a developer's copy.
        set(ALLOWED_VALUE "chrome-extension://${TARVOLO_PACKED_EXTENSION_ID}/\", \"chrome-extension://${TARVOLO_UNPACKED_EXTENSION_ID}/")
    endif()
    configure_file(packaging/native-host.json.in ${CMAKE_BINARY_DIR}/packaging/${kind}/com.tarvolo.native_host.json @ONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/chromium/com.tarvolo.native_host.json
        DESTINATION /etc/chromium/native-messaging-hosts)
install(FILES ${CMAKE_BINARY_DIR}/packaging/chromium/com.tarvolo.native_host.json
        DESTINATION /etc/opt/chrome/native-messaging-hosts)
install(FILES ${CMAKE_BINARY_DIR}/packaging/firefox/com.tarvolo.native_host.json
        DESTINATION lib/mozilla/native-messaging-hosts)

# Debian's documentation files: the copyright and a compressed changelog.
install(FILES packaging/copyright DESTINATION share/doc/tarvolo)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
"tarvolo (${PROJECT_VERSION}) unstable; urgency=medium

  * Streams, Firefox, a Debian package and desktop notifications.

 -- Tarvolo developers <developers@tarvolo.invalid>  Sat, 12 Dec 2026 12:00:00 +0000
")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nfk ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/tarvolo)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/tarvolo.1.gz
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/tarvolo.1 > ${CMAKE_BINARY_DIR}/packaging/tarvolo.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/tarvolo.1)
add_custom_target(manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/tarvolo.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tarvolo.1.gz DESTINATION share/man/man1)
install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME tarvolo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvolo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tarvolo developers <developers@tarvolo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the videos and music your browser plays")
set(CPACK_PACKAGE_DESCRIPTION
"Tarvolo watches the web traffic of your browsers, notices the video and
music files and the HLS and DASH streams they play, and offers to
download them. Downloads run as a queue, resume after a stop or a crash,
and a finished file converts into another format with one click.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libavcodec-extra")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | firefox-esr, yt-dlp")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles
"/etc/chromium/native-messaging-hosts/com.tarvolo.native_host.json
/etc/opt/chrome/native-messaging-hosts/com.tarvolo.native_host.json
")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
include(CPack)
