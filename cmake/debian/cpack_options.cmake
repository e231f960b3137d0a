# Read by cpack before it makes the packages. Each package's summary is the
# first line of its own description; without this CPack would put the
# project's summary before it.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
