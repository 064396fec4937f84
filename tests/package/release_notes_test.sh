#!/usr/bin/env bash
# packaging/release-notes.sh: the Debian changelog and the AppStream releases written from a
# hand-kept CHANGELOG.md, and the change logs it refuses.
# Usage: release_notes_test.sh SOURCE_DIR
set -euo pipefail
source=$1
script="$source/packaging/release-notes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$work/good.md" <<'EOF'
# Changelog

Some words about this file, with a - dash.

## 1.2.0 (2026-03-04 05:06 UTC)

- Faster `update` & <safer>: an item long enough to be folded onto a second line in the
  Debian change log, continued on an indented line.
- Second item.

## 1.1.0 (2025-12-31 23:59 UTC)

- First.
EOF

# Debian: two entries, newest first, with the dates as given and lines within 80 columns.
sh "$script" debian "$work/good.md" 1.2.0 pkg "A B <a@example.org>" "$work/changelog.gz"
gzip -t "$work/changelog.gz" || fail "changelog.gz is not gzip"
gzip -dc "$work/changelog.gz" >"$work/changelog"
head -n 1 "$work/changelog" | grep -qx 'pkg (1.2.0) unstable; urgency=medium' || fail "first entry: $(head -n 1 "$work/changelog")"
grep -qx ' -- A B <a@example.org>  Wed, 04 Mar 2026 05:06:00 +0000' "$work/changelog" || fail "1.2.0 trailer"
grep -qx ' -- A B <a@example.org>  Wed, 31 Dec 2025 23:59:00 +0000' "$work/changelog" || fail "1.1.0 trailer"
grep -qx '  \* Faster update & <safer>: an item long enough to be folded onto a second' "$work/changelog" ||
  { cat "$work/changelog"; fail "first item not folded as expected"; }
grep -q 'dash' "$work/changelog" && fail "prose outside a release leaked into the change log"
! awk 'length > 79' "$work/changelog" | grep -q . || fail "a line longer than 79 columns"
if command -v dpkg-parsechangelog >/dev/null; then
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = 1.2.0 ] || fail "dpkg-parsechangelog version"
  [ "$(dpkg-parsechangelog -l "$work/changelog" --offset 1 --count 1 -S Version)" = 1.1.0 ] ||
    fail "dpkg-parsechangelog does not see the second entry"
fi

# AppStream: the template's marker replaced by both releases, text escaped, code marked.
printf '<component>\n  <!--releases-->\n</component>\n' >"$work/template"
sh "$script" appstream "$work/good.md" 1.2.0 "$work/template" "$work/meta.xml"
grep -q '<release version="1.2.0" date="2026-03-04T05:06:00Z">' "$work/meta.xml" || fail "1.2.0 release"
grep -q '<release version="1.1.0" date="2025-12-31T23:59:00Z">' "$work/meta.xml" || fail "1.1.0 release"
grep -q '<li>Faster <code>update</code> &amp; &lt;safer&gt;: ' "$work/meta.xml" || { cat "$work/meta.xml"; fail "item text"; }
grep -q 'releases-->' "$work/meta.xml" && fail "marker left in"
if command -v xmllint >/dev/null; then xmllint --noout "$work/meta.xml" || fail "not well-formed XML"; fi

# Refused: each case is a change log and the words the refusal must contain.
refuse() {
  local what=$1 version=$2 expect=$3
  if sh "$script" debian "$work/case.md" "$version" pkg "A <a@example.org>" "$work/out" 2>"$work/err"; then
    fail "$what: accepted"
  fi
  grep -q "$expect" "$work/err" || fail "$what: said '$(cat "$work/err")', not '$expect'"
  [ ! -e "$work/out" ] || fail "$what: wrote an output"
}
cp "$work/good.md" "$work/case.md"
refuse "project version ahead of the change log" 1.3.0 "add a release for 1.3.0"
sed 's/^## 1.1.0 (2025-12-31/## 1.1.0 (2026-03-05/' "$work/good.md" >"$work/case.md"
refuse "an older release dated after a newer one" 1.2.0 "not older than the one above"
sed 's/^## 1.2.0 (2026-03-04 05:06 UTC)/## 1.2.0 - 2026-03-04/' "$work/good.md" >"$work/case.md"
refuse "a heading without its date and time" 1.2.0 "a release heading is"
printf '# Changelog\n\nNothing yet.\n' >"$work/case.md"
refuse "no release at all" 0.1.0 "no release found"
echo "release notes ok"
