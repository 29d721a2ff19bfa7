#!/usr/bin/env bash
# Fails when a third-party part's licence folder names no copyright holder.
#
# Each folder directly under the given licences folder (common-licenses/, the
# bare licence texts, aside) must hold at least one file with a holder line:
# a line that starts (after blanks and comment marks) with "Copyright" and
# goes on with a holder, as
#   Copyright: 2010 Google Inc.            (a Debian copyright file's field)
#   Copyright (c) 2008 Bjoern Hoehrmann    Copyright © 1991 Unicode, Inc.
#   Copyright 2010 Google Inc.
# A licence text's own template lines ("Copyright [yyyy] [name of copyright
# owner]", "Copyright (C) <year>  <name of author>") and the word in running
# text ("copyright notice ...") name nobody and do not count.
#
# Usage: scripts/check-licence-holders.sh <licences folder>
#   Prints each folder without a holder line; exit 1 when there is one.
set -euo pipefail
folder="${1:?usage: check-licence-holders.sh <licences folder>}"
[ -d "$folder" ] || { echo "check-licence-holders: $folder is not a folder" >&2; exit 1; }

lead='^[[:space:]#*/;%!-]*copyright[[:space:]]*'
holder='[^][<>[:space:]]'
pattern="$lead(:[[:space:]]*$holder|(\\(c\\)|©)[[:space:]]*$holder|[0-9]{4})"

missing=0
for part in "$folder"/*/; do
  part="${part%/}"
  [ "$(basename "$part")" != common-licenses ] || continue
  if ! LC_ALL=C grep -rqiE -- "$pattern" "$part"; then
    echo "check-licence-holders: $(basename "$part") names no copyright holder" >&2
    missing=1
  fi
done
exit "$missing"
