#!/usr/bin/env bash
# Usage: unprivileged_run_test.sh SCRIPTS
# scripts/test-unprivileged fails a run in which no test ran: a suite that holds none is never
# taken for one whose tests passed. Only root in a machine that makes mount namespaces can run the
# suites as another user; elsewhere the test is skipped (77).
set -uo pipefail
scripts="$1"
if [[ $(id -u) != 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the suites run as another user only for root, in a mount namespace"
    exit 77
fi
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/tests/empty"
: >"$build/tests/empty/CTestTestfile.cmake"

output="$("$scripts/test-unprivileged" "$build" empty 2>&1)"
status=$?
echo "$output"
if [[ $status == 0 ]]; then
    echo "a run where no test ran passed"
    exit 1
fi
if ! grep -q "No tests were found" <<<"$output"; then
    echo "the run failed, but not for its want of tests (status $status)"
    exit 1
fi
