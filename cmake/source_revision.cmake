# Writes OUTPUT, a header holding the source revision the program is built
# from: $ORVEL_SOURCE_REVISION when set (scripts/package.sh builds in a root
# without the checkout's git), else git's HEAD, or 40 zeros outside a git
# checkout. The file changes only when the revision does, so a build without
# a new commit rebuilds nothing.
# It also records the build's SOURCE_DATE_EPOCH, which the compiler takes
# for the banner's __DATE__ and __TIME__: a new value rebuilds the banner.
if(DEFINED ENV{ORVEL_SOURCE_REVISION})
    set(revision "$ENV{ORVEL_SOURCE_REVISION}")
    set(status 0)
else()
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
endif()
if(NOT status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
    set(revision 0000000000000000000000000000000000000000)
endif()
file(WRITE "${OUTPUT}.new" "#define ORVEL_SOURCE_REVISION \"${revision}\"\n"
                           "// SOURCE_DATE_EPOCH: $ENV{SOURCE_DATE_EPOCH}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
