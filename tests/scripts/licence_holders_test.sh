#!/usr/bin/env bash
# The Windows package's licence check (scripts/check-licence-holders.sh) on
# small licence folders: each way a holder is named passes; a folder holding
# only a licence text (its template line unfilled, the word in running text)
# is refused and named, while the others still pass.
# Usage: licence_holders_test.sh <check script>
set -euo pipefail
check="${1:?usage: licence_holders_test.sh <check script>}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # <description> <expected status> <folder> [expected output]
  local status=0 output
  output="$(bash "$check" "$3" 2>&1)" || status=$?
  if [ "$status" != "$2" ] || [[ "$output" != *"${4:-}"* ]]; then
    echo "FAIL: $1: status $status, output: $output"
    failures=$((failures + 1))
  fi
}
part() { mkdir -p "$work/$1/$2" && cat >"$work/$1/$2/$3"; }

# Every form of a holder line, one part each.
part good debian copyright <<<$'Files: *\nCopyright: 2002-2020, Google Inc.\nLicense: BSD-3-clause'
part good debian-no-year copyright <<<$'Files: *\nCopyright: D. Richard Hipp <drh@hwaci.com>'
part good notice COPYING <<<$'COPYRIGHT AND PERMISSION NOTICE\n\nCopyright (c) 1996 - 2023, Daniel Stenberg'
part good sign LICENSE <<<'    Copyright © 1991-2022 Unicode, Inc. All rights reserved.'
part good source NOTICE.txt <<<'// Copyright 2010 Google Inc. All Rights Reserved.'
part good common-licenses Apache-2.0 <<<'   Copyright [yyyy] [name of copyright owner]'
expect "every form of a holder line" 0 "$work/good"

# The licence texts alone: templates and running text name nobody.
cp -r "$work/good" "$work/bad"
part bad gumbo-parser COPYING <<<$'      copyright notice that is included in or attached to the work\n   Copyright [yyyy] [name of copyright owner]'
part bad gpl-template COPYING <<<$'    Copyright (C) <year>  <name of author>\n * copyright notice, this list of conditions and the following disclaimer'
expect "a folder with only the Apache text" 1 "$work/bad" "gumbo-parser names no copyright holder"
expect "a folder with only a template" 1 "$work/bad" "gpl-template names no copyright holder"
output="$(bash "$check" "$work/bad" 2>&1 || true)"
if [ "$(grep -c 'names no copyright holder' <<<"$output")" != 2 ]; then
  echo "FAIL: only the two bare folders are named: $output"
  failures=$((failures + 1))
fi

expect "a missing folder" 1 "$work/none" "is not a folder"
[ "$failures" = 0 ] && echo "licence holder check: all cases pass"
exit "$((failures > 0))"
