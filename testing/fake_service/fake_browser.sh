#!/bin/sh
# Stands in for the user's browser in the end-to-end runs: xdg-open hands
# http(s) addresses to $BROWSER when no desktop is running, so setting
# BROWSER to this script makes the browser log-in walk the fake site's
# connect page, its redirect to the program's loopback listener and the
# result page, as a real browser would. Never touches a non-loopback host.
url="$1"
case "$url" in
  http://127.0.0.1:*|http://localhost:*) ;;
  *) echo "fake_browser: refusing $url" >&2; exit 1 ;;
esac
( curl --silent --location --max-redirs 10 --max-time 60 --noproxy '*' --output /dev/null "$url" ) &
exit 0
