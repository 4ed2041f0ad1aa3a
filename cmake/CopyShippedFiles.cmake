# Copies the shipped default files beside the program, keeping their
# modification times: the deployment copies a shipped file over the user's
# copy only when the shipped one is newer, so a rebuild must not make every
# shipped file look new.
#   cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P CopyShippedFiles.cmake
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
