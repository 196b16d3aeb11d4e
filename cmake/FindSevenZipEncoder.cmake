# 7-Zip's LZMA2 encoder, as scripts/setup-7zip-encoder.sh builds it into its cache: a static
# library (lib7zipenc.a) and the encoder's headers. Looked for in ZENTRIK_7ZIP_ENCODER (a cache
# variable, else the environment), else in build/7zip-encoder/<linux|windows>, the link the
# setup script keeps pointing at the library of the current sources and compiler.
# Defines SevenZipEncoder_FOUND and the imported target SevenZip::Encoder.
if(WIN32)
  set(_szenc_platform windows)
  set(_szenc_hint " --windows")
else()
  set(_szenc_platform linux)
  set(_szenc_hint "")
endif()
if(NOT ZENTRIK_7ZIP_ENCODER AND DEFINED ENV{ZENTRIK_7ZIP_ENCODER})
  set(ZENTRIK_7ZIP_ENCODER $ENV{ZENTRIK_7ZIP_ENCODER})
endif()
if(NOT ZENTRIK_7ZIP_ENCODER)
  set(ZENTRIK_7ZIP_ENCODER ${CMAKE_SOURCE_DIR}/build/7zip-encoder/${_szenc_platform})
endif()
get_filename_component(_szenc_dir ${ZENTRIK_7ZIP_ENCODER} REALPATH)

# Plain paths rather than find_library: a cross build searches its sysroot only.
set(SevenZipEncoder_LIBRARY ${_szenc_dir}/lib/lib7zipenc.a)
set(SevenZipEncoder_INCLUDE_DIR ${_szenc_dir}/include)
include(FindPackageHandleStandardArgs)
if(NOT EXISTS ${SevenZipEncoder_LIBRARY} OR NOT EXISTS ${SevenZipEncoder_INCLUDE_DIR}/Lzma2Enc.h)
  set(SevenZipEncoder_LIBRARY SevenZipEncoder_LIBRARY-NOTFOUND)
endif()
find_package_handle_standard_args(SevenZipEncoder
  REQUIRED_VARS SevenZipEncoder_LIBRARY SevenZipEncoder_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "no ${_szenc_platform} build of 7-Zip's encoder in ${ZENTRIK_7ZIP_ENCODER} (run scripts/setup.sh${_szenc_hint})")

if(SevenZipEncoder_FOUND AND NOT TARGET SevenZip::Encoder)
  add_library(SevenZip::Encoder STATIC IMPORTED)
  set_target_properties(SevenZip::Encoder PROPERTIES
    IMPORTED_LOCATION ${SevenZipEncoder_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${SevenZipEncoder_INCLUDE_DIR})
endif()
