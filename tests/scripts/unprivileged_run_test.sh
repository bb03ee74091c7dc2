#!/usr/bin/env bash
# Usage: unprivileged_run_test.sh SCRIPTS
# scripts/test-unprivileged fails a run in which no test ran: a suite that holds none is never
# taken for one whose tests passed, nor for one that failed for files another run adds and removes
# in the build meanwhile (CI runs this test beside the rest of its suites). Only root in a machine that makes mount namespaces can run the
# suites as another user; elsewhere the test is skipped (77).
set -uo pipefail
scripts="$1"
if [[ $(id -u) != 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the suites run as another user only for root, in a mount namespace"
    exit 77
fi
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/tests/empty" "$build/churn"
: >"$build/tests/empty/CTestTestfile.cmake"
churners=()
for i in 1 2 3; do
    (while [[ -d $build/churn ]]; do
        touch "$build/churn/$i-"{1..400} 2>/dev/null
        rm -f "$build/churn/$i-"*
    done) &
    churners+=($!)
done

output="$("$scripts/test-unprivileged" "$build" empty 2>&1)"
status=$?
kill "${churners[@]}"
wait
echo "$output"
if [[ $status == 0 ]]; then
    echo "a run where no test ran passed"
    exit 1
fi
if ! grep -q "No tests were found" <<<"$output"; then
    echo "the run failed, but not for its want of tests (status $status)"
    exit 1
fi
