#!/bin/sh
# Writes the release notes that the package carries from the hand-kept CHANGELOG.md, so that
# there is one change log:
#   release-notes.sh debian    CHANGELOG.md VERSION PACKAGE MAINTAINER OUT   (Debian changelog)
#   release-notes.sh appstream CHANGELOG.md VERSION TEMPLATE OUT             (metainfo releases)
# CHANGELOG.md holds releases as "## VERSION (YYYY-MM-DD HH:MM UTC)" followed by "- " items
# (indented lines continue an item). The newest release must be VERSION, the project's version,
# and each release must be newer than the one below it. OUT ending in .gz is compressed.
set -eu
format=$1 changelog=$2 version=$3
me="release-notes.sh"
fail() { echo "$me: $changelog: $*" >&2; exit 1; }

# One record per line: "R<TAB>version<TAB>date time" for a release, "I<TAB>text" for an item.
records=$(awk '
  function flush() { if (item != "") { print "I\t" item; item = "" } }
  /^## / {
    flush()
    if (match($0, /^## [^ ]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] UTC\)$/) == 0) {
      print "E\t" NR ": a release heading is \"## VERSION (YYYY-MM-DD HH:MM UTC)\": " $0; exit
    }
    split($0, f, /[ ()]+/); print "R\t" f[2] "\t" f[3] " " f[4]; inrel = 1; next
  }
  inrel && /^- / { flush(); item = substr($0, 3); next }
  inrel && /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
  { flush() }
  END { flush() }
' "$changelog")

case $records in *"$(printf 'E\t')"*) fail "$(printf '%s\n' "$records" | sed -n 's/^E\t//p')" ;; esac
newest=$(printf '%s\n' "$records" | sed -n 's/^R\t\([^\t]*\)\t.*/\1/p' | head -n 1)
[ -n "$newest" ] || fail "no release found"
[ "$newest" = "$version" ] ||
  fail "the newest release is $newest but the project is $version: add a release for $version"
# Newest first, each strictly newer than the next (the Debian changelog requires it).
last=""
for stamp in $(printf '%s\n' "$records" | sed -n 's/^R\t[^\t]*\t\(.*\) \(.*\)$/\1T\2Z/p'); do
  secs=$(date -u -d "$stamp" +%s) || fail "bad date $stamp"
  [ -z "$last" ] || [ "$secs" -lt "$last" ] || fail "release of $stamp is not older than the one above it"
  last=$secs
done

tab=$(printf '\t')
write() {
  case $1 in
    *.gz) gzip -9n >"$1.tmp" ;;
    *) cat >"$1.tmp" ;;
  esac
  mv "$1.tmp" "$1"
}

debian() {
  package=$1 maintainer=$2
  first=1
  printf '%s\n' "$records" | while IFS="$tab" read -r kind a b; do
    if [ "$kind" = R ]; then
      [ -n "$first" ] || printf '\n -- %s  %s\n\n' "$maintainer" "$when"
      first=""
      when=$(date -u -R -d "$b UTC")
      printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$a"
    else
      printf '%s\n' "$a" | tr -d '`' | fold -s -w 74 | sed -e 's/ *$//' -e '1s/^/  * /' -e '1!s/^/    /'
    fi
  done
  # The last release's trailer.
  when=$(printf '%s\n' "$records" | sed -n 's/^R\t[^\t]*\t//p' | tail -n 1)
  printf '\n -- %s  %s\n' "$maintainer" "$(date -u -R -d "$when UTC")"
}

# AppStream release entries replace the template's line "<!--releases-->".
appstream() {
  template=$1
  releases=$(printf '%s\n' "$records" | awk -F '\t' '
    function xml(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
    function close_release() { if (open) print "        </ul>\n      </description>\n    </release>"; open = 0 }
    $1 == "R" {
      close_release()
      print "    <release version=\"" $2 "\" date=\"" substr($3, 1, 10) "T" substr($3, 12) ":00Z\">"
      print "      <description>\n        <ul>"; open = 1; next
    }
    $1 == "I" {
      t = xml($2)
      while (match(t, /`[^`]*`/)) t = substr(t, 1, RSTART - 1) "<code>" substr(t, RSTART + 1, RLENGTH - 2) "</code>" substr(t, RSTART + RLENGTH)
      print "          <li>" t "</li>"
    }
    END { close_release() }')
  grep -q '^ *<!--releases--> *$' "$template" || { echo "$me: $template has no <!--releases--> line" >&2; exit 1; }
  printf '%s\n' "$releases" >"$out.releases"
  awk -v file="$out.releases" '/^ *<!--releases--> *$/ {
      print "  <releases>"; while ((getline l < file) > 0) print l; print "  </releases>"; next }
    { print }' "$template"
  rm -f "$out.releases"
}

case $format in
  debian) out=$6; text=$(debian "$4" "$5") ;;
  appstream) out=$5; text=$(appstream "$4") ;;
  *) echo "usage: $me debian|appstream CHANGELOG.md VERSION ..." >&2; exit 2 ;;
esac
printf '%s\n' "$text" | write "$out"
