# Compile settings shared by every target of the project.
add_library(tarvolo_options INTERFACE)
target_compile_features(tarvolo_options INTERFACE cxx_std_20)
target_compile_options(tarvolo_options INTERFACE -Wall -Wextra)
target_compile_definitions(tarvolo_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT)
