# cmake -DVERSION=X.Y.Z -DWORK=DIR -P openjpeg_pin_test.cmake: the configure-time pin
# of OpenJPEG's release, run on an opj_config.h that names VERSION.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/OpenJPEGPin.cmake)
string(REPLACE "." ";" parts ${VERSION})
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 build)
file(WRITE ${WORK}/opj_config.h "#define OPJ_VERSION_MAJOR ${major}\n"
                                "#define OPJ_VERSION_MINOR ${minor}\n"
                                "#define OPJ_VERSION_BUILD ${build}\n")
ecw_require_checked_openjpeg("${WORK}/missing;${WORK}" "This OpenJPEG")
message(STATUS "OpenJPEG ${VERSION} accepted")
