#!/bin/sh
# The host's NTP check as the demo plays it (installed as $XAL_ROOT/bin/check_ntp_cfg.sh): its
# first character is 1 when NTP is configured and working, 0 when not. The demo's node keeps time.
echo 1
