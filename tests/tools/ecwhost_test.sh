#!/usr/bin/env bash
# Drives the ecwhost program the way a person would.
#   ecwhost_test.sh ECWHOST PPM_FIXTURE WORKDIR roundtrip|errors|rogue ROGUE_FILTER
# ECWHOST_TEST_RUNNER, when set, is the command that runs both programs (Wine for the
# Windows build); the work happens in WORKDIR with relative names, which it maps too.
# roundtrip: save, info and load (whole, reduced, in stripes; PPM, PNG and JPEG) of a
#            generated gradient, the pixels checked against the original.
# errors:    bad command lines and files end in the documented exit status and message,
#            and leave no output behind.
# rogue:     a filter that breaks the rules (rogue_filter.cpp) is caught by the host.
set -u

mode=$4 work=$3 rogue_filter=$5
read -ra runner <<<"${ECWHOST_TEST_RUNNER:-}"
host=("${runner[@]}" "$1")
fixture=("${runner[@]}" "$2")
failures=0

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run WANT_STATUS PATTERN ARGS...: the host's exit status is WANT_STATUS and its output
# (both streams, as one text: '.' matches a line end) matches the extended regular
# expression PATTERN.
run() {
    local want=$1 pattern=$2
    shift 2
    local output status
    output=$("${host[@]}" "$@" 2>&1)
    status=$?
    if [[ $status -ne $want ]]; then
        fail "ecwhost $* exited $status, not $want: $output"
    elif ! grep -Ezq -- "$pattern" <<<"$output"; then
        fail "ecwhost $* printed no /$pattern/: $output"
    fi
}

# same_image A B TOLERANCE
same_image() {
    local verdict
    verdict=$("${fixture[@]}" compare "$1" "$2" "$3" 2>&1) || fail "$1 and $2 differ: $verdict"
}

bytes() { wc -c <"$1" | tr -d ' '; }

# expect_ppm FILE W H: a binary PPM of that size as ecwhost writes it, header and all.
expect_ppm() {
    local header="P6
$2 $3
255
"
    local want=$((${#header} + $2 * $3 * 3))
    [[ -f $1 && $(bytes "$1") -eq $want ]] || fail "$1 should hold $want bytes"
}

expect_absent() {
    [[ ! -e $1 ]] || fail "$1 should not exist"
}

# Width and height from a PNG's header chunk, as "W H".
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

# built_in PNG: the host's build reads and writes that format.
built_in() {
    "${host[@]}" --help | grep -q "^image formats of this build:.*$1"
}

no_leftovers() {
    local left
    left=$(find . -name '*.part-*')
    [[ -z $left ]] || fail "partial files left behind: $left"
}

roundtrip() {
    "${fixture[@]}" gradient 256 192 g.ppm
    "${fixture[@]}" gradient 128 96 half.ppm
    run 0 'ratio [0-9.]+:1 \(factor 20\)' save g.ppm g.ecw
    run 0 'ratio' save g.ppm gb.ecw --bottom-up

    run 0 'file size: 256 x 192' info g.ecw
    run 0 'image bytes: 147456' info g.ecw
    run 0 'compression: ECW V2.0 wavelet' info g.ecw
    run 0 'bits per pixel: 24' info g.ecw
    run 0 'width: 64.*height: 48.*image bytes: 9216' info g.ecw --size 64x48
    run 0 'width: 100.*height: 75.*image bytes: 22500' info g.ecw --size=100x0

    run 0 'loaded' load g.ecw whole.ppm
    expect_ppm whole.ppm 256 192
    same_image whole.ppm g.ppm 3
    run 0 'loaded' load gb.ecw bottom-up.ppm
    same_image bottom-up.ppm g.ppm 3

    # At full size a stripe is the same rows of the file, so the runs must add up exactly.
    for rows in 64 50 1000; do
        run 0 'loaded' load g.ecw "stripes$rows.ppm" --stripes "$rows"
        cmp -s whole.ppm "stripes$rows.ppm" || fail "stripes of $rows rows differ from the whole load"
    done

    run 0 '128 x 96' load g.ecw reduced.ppm --size 128x96
    expect_ppm reduced.ppm 128 96
    same_image reduced.ppm half.ppm 6
    run 0 '128 x 96' load g.ecw reduced-stripes.ppm --size 128x96 --stripes 40 --progress
    same_image reduced-stripes.ppm half.ppm 6

    if built_in PNG; then
        run 0 'PNG' load g.ecw whole.png
        [[ $(png_size whole.png) == "256 192" ]] || fail "whole.png is $(png_size whole.png), not 256 192"
        run 0 'ratio' save whole.png from-png.ecw
        run 0 'loaded' load from-png.ecw from-png.ppm
        same_image from-png.ppm g.ppm 4
    else
        echo "PNG is not built in: its checks are skipped"
    fi

    if built_in JPEG; then
        run 0 'JPEG' load g.ecw whole.jpg
        [[ $(od -An -tx1 -N3 whole.jpg | tr -d ' ') == ffd8ff ]] || fail "whole.jpg is no JPEG file"
        run 0 'ratio' save whole.jpg from-jpeg.ecw
        run 0 'loaded' load from-jpeg.ecw from-jpeg.ppm
        same_image from-jpeg.ppm g.ppm 8
    else
        echo "JPEG is not built in: its checks are skipped"
    fi

    no_leftovers
}

errors() {
    "${fixture[@]}" gradient 256 192 g.ppm
    "${fixture[@]}" gradient 127 128 narrow.ppm
    head -c 1000 g.ppm >truncated.ppm
    printf 'ab' >two-bytes.ecw
    printf '\x65\x02\x01 signature, then nothing the codec can read' >signature-only.ecw
    printf 'keep' >kept.ppm

    run 0 'usage: ecwhost' --help
    run 0 'image formats of this build' help

    run 2 'no command given'
    run 2 'unknown command' frobnicate g.ecw
    run 2 'info wants 1 file' info
    run 2 'wants 2 files' load g.ecw
    run 2 'name the output .ppm, .png' load g.ecw out.bmp
    run 2 'at least 1 row' load g.ecw out.ppm --stripes 0
    run 2 'WIDTHxHEIGHT' info g.ecw --size 640
    run 2 'whole number' save g.ppm out.ecw --factor abc
    run 2 'does not go with this command' info g.ecw --factor 3
    run 2 'unknown option' info g.ecw --colour
    run 2 'cannot open missing.ecw' info missing.ecw
    run 2 'cannot open missing.ppm' save missing.ppm out.ecw
    run 2 'is truncated at line' save truncated.ppm out.ecw
    run 2 'is not an image this program reads' save two-bytes.ecw out.ecw
    run 2 'cannot load the filter' info g.ppm --filter ./g.ppm

    run 1 'fltInfo failed with FILTER_ERR_FORMAT \(-9\)' info g.ppm
    run 1 'fltInfo failed with FILTER_ERR_READ \(-7\)' info two-bytes.ecw
    run 1 'fltInfo failed with FILTER_ERR_FORMAT \(-9\)' info signature-only.ecw
    run 1 'FILTER_ERR_FORMAT' load signature-only.ecw out.ppm --stripes 16
    expect_absent out.ppm
    run 1 'FILTER_ERR_FORMAT' load signature-only.ecw kept.ppm
    [[ $(cat kept.ppm) == keep ]] || fail "a failed load changed the existing kept.ppm"
    for factor in 0 101 -5; do
        run 1 'fltSave failed with FILTER_ERR_FACTOR \(-21\)' save g.ppm out.ecw --factor "$factor"
    done
    run 1 'fltSave failed with FILTER_ERR_SIZE \(-11\)' save narrow.ppm out.ecw
    expect_absent out.ecw

    no_leftovers
}

rogue() {
    for name in leak twice short outside fine; do printf 'x' >"$name.ecw"; done
    local filter=(--filter "$rogue_filter")

    run 3 'FILTER_ERR_FORMAT.*1 host memory block\(s\) left outstanding.*64 bytes from rogue_filter' \
        info leak.ecw "${filter[@]}"
    run 1 'fltLoad delivered row 0 twice' load twice.ecw out.ppm "${filter[@]}"
    run 1 'fltLoad delivered 3 of 4 rows' load short.ecw out.ppm "${filter[@]}"
    run 1 'fltLoad delivered row 4, outside rows 0 to 3' load outside.ecw out.ppm "${filter[@]}"
    expect_absent out.ppm
    run 0 'loaded fine.ecw: 8 x 4' load fine.ecw fine.ppm "${filter[@]}"
    expect_ppm fine.ppm 8 4
    run 1 'fltSave failed with FILTER_ERR_COMPRESS' save fine.ppm out.ecw "${filter[@]}"

    no_leftovers
}

case $mode in
roundtrip) roundtrip ;;
errors) errors ;;
rogue) rogue ;;
*) echo "unknown mode $mode" && exit 2 ;;
esac
((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
