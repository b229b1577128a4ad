# Builds the folders of the C interface test's server root afresh (the test writes the files):
#   cmake -DROOT=<folder> -P make_root.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()
file(REMOVE_RECURSE "${ROOT}")
foreach(folder
    apps/orvane/core
    apps/t/base/data
    apps/t/app/files
    apps/t/app/htdocs
    apps/t/broken
    apps/t/failing
    apps/t/warn
    apps/t/env
    apps/t/scoped
    # a folder where the configuration file should be: a configuration that cannot be read
    apps/t/unreadable/package.conf
    globals)
  file(MAKE_DIRECTORY "${ROOT}/${folder}")
endforeach()
