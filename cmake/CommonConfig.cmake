# Compile settings shared by every target of the project.
add_library(tarvolo_options INTERFACE)
target_compile_features(tarvolo_options INTERFACE cxx_std_20)
target_compile_options(tarvolo_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(tarvolo_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT)

if(TARVOLO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TARVOLO_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
    endif()
    target_compile_options(tarvolo_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    target_link_options(tarvolo_options INTERFACE -fsanitize=address,undefined)
endif()

# Sanitizer builds: -DTARVOLO_SANITIZE=address (ASan with UBSan) or =thread (TSan),
# each in a build folder of its own; ./test.sh --sanitize=address|thread does both steps.
set(TARVOLO_SANITIZE "" CACHE STRING "Build every target with a sanitizer: address or thread")
if(TARVOLO_SANITIZE STREQUAL "address")
    target_compile_options(tarvolo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tarvolo_options INTERFACE -fsanitize=address,undefined)
elseif(TARVOLO_SANITIZE STREQUAL "thread")
    target_compile_options(tarvolo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(tarvolo_options INTERFACE -fsanitize=thread)
elseif(NOT TARVOLO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TARVOLO_SANITIZE must be address or thread")
endif()

# Warnings are errors only where the project asks for it: ./test.sh and CI
# turn TARVOLO_WERROR on. A user's or packager's build, with any build type
# or a newer compiler, never fails on a warning (gcc 12 warns falsely at -O3
# and inside std::regex under ASan). Sanitizer and fuzzing builds keep
# warnings as warnings for the same reason.
option(TARVOLO_WERROR "Treat compiler warnings as errors (the project's test and CI build)" OFF)
if(TARVOLO_WERROR AND TARVOLO_SANITIZE STREQUAL "" AND NOT TARVOLO_FUZZ)
    target_compile_options(tarvolo_options INTERFACE -Werror)
endif()
