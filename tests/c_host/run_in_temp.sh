#!/bin/sh
# Runs a host program in a fresh temporary folder that is also HOME, as every
# test runs, and removes the folder afterwards.
dir=$(mktemp -d "${TMPDIR:-/tmp}/kova-c-host-XXXXXX") || exit 2
cd "$dir" || exit 2
HOME=$dir
export HOME
unset USERPROFILE HOMEDRIVE HOMEPATH
"$@"
rc=$?
cd / && rm -rf "$dir"
exit $rc
