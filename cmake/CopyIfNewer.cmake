# cmake -DSRC=... -DDST=... -P CopyIfNewer.cmake
# Copies SRC to DST when DST is missing or older than SRC.
if(NOT EXISTS "${DST}" OR "${SRC}" IS_NEWER_THAN "${DST}")
    get_filename_component(dst_dir "${DST}" DIRECTORY)
    file(MAKE_DIRECTORY "${dst_dir}")
    file(COPY_FILE "${SRC}" "${DST}")
endif()
