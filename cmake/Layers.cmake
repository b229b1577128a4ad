# The layers of src/ and what each may include, checked on every build: an include that reaches
# a layer above its own stops the build. Lowest first:
#
#   host          the host core, the platform seam and its posix/ and win32/ layers
#   filecommands  copyfiles, deletefiles and their logs            (host)
#   model         the package object, its configuration and queries (host)
#   lifecycle     state files, event commands, alias file          (model, filecommands)
#   discovery     iterator, required packages, validation          (model)
#   services      data paths, environment, globals, updates        (model)
#   capi          the C interface                                  (any of them)
#
# The exported headers (include/tessaly, include/packaging) include nothing from src/, and only
# src/host sees the platform layers and their native calls (which the fault hook does not see).
set(PACKAGING_PUBLIC_PREFIXES tessaly packaging)
set(PACKAGING_LAYER_host host tessaly)
set(PACKAGING_LAYER_filecommands filecommands host ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_model model host ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_lifecycle lifecycle model filecommands host ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_discovery discovery model host ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_services services model host ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_capi capi lifecycle discovery services filecommands model host
    ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_LAYER_include ${PACKAGING_PUBLIC_PREFIXES})
set(PACKAGING_PLATFORM_HEADERS "^host/(posix/|win32/|NativeCalls\\.h)")
