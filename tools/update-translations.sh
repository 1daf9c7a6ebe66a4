#!/usr/bin/env bash
# Gathers the texts of the programs' windows, boxes and notifications into the
# translation catalogues (data/translations/tovanel_<language>.ts), keeping the
# translations already made. Run it after changing a text; then translate the
# entries it marks unfinished (Qt Linguist, or by hand) and commit the .ts.
#   tools/update-translations.sh            every catalogue
#   tools/update-translations.sh de         a new catalogue for German
#   tools/update-translations.sh --check    fails when a catalogue misses a text
#                                           of the sources, keeps one they no
#                                           longer have, or has one unfinished
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
sources=(watcher settings ui shared/profile shared/system)

gather() { # catalogue language
    "$lupdate" -silent -no-obsolete -locations none -source-language ja_JP -target-language "$2" \
        -extensions cpp,h,ui "${sources[@]}" -ts "$1"
}

if [ "${1:-}" = --check ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    status=0
    for ts in data/translations/tovanel_*.ts; do
        language=$(basename "$ts" .ts); language=${language#tovanel_}
        cp "$ts" "$scratch/"
        gather "$scratch/$(basename "$ts")" "$language"
        if ! diff -u "$ts" "$scratch/$(basename "$ts")"; then
            echo "$ts: not up to date with the sources (run tools/update-translations.sh)"
            status=1
        fi
        if grep -n 'type="unfinished"\|type="vanished"\|type="obsolete"' "$ts"; then
            echo "$ts: entries above are not translated"
            status=1
        fi
    done
    exit $status
fi

catalogues=(data/translations/tovanel_*.ts)
if [ $# -gt 0 ]; then
    catalogues=()
    for language in "$@"; do catalogues+=("data/translations/tovanel_$language.ts"); done
fi
for ts in "${catalogues[@]}"; do
    language=$(basename "$ts" .ts); language=${language#tovanel_}
    gather "$ts" "$language"
done
