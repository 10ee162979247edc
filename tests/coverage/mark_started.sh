#!/bin/sh
# mark_started.sh <command...>
# Starts one run of test programs that write case reports: leaves the mark
# that the run started in its folder (CALVEX_RUN_STARTED names the file),
# then becomes the command. The case coverage check (checks/case_coverage.py)
# tells a run that was selected but wrote nothing from one that was not
# selected by this mark.
set -e
mkdir -p "$(dirname "$CALVEX_RUN_STARTED")"
: > "$CALVEX_RUN_STARTED"
exec "$@"
