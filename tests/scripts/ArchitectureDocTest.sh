#!/usr/bin/env bash
# docs/architecture.md is true of the code: every path it names exists, every class (or function)
# it names is defined in src/, and every Class::Method it names is declared by that class.
# Usage: ArchitectureDocTest.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
doc=docs/architecture.md
[ -f "$doc" ] || { echo "FAIL: $doc is missing" >&2; exit 1; }
status=0
fail() {
  echo "FAIL: $doc names $*" >&2
  status=1
}

# The header that defines a class, or nothing.
class_header() {
  grep -rlE "^(class|struct) $1( final)?( *:| *\{|$)" src --include='*.h' | head -n 1
}

while IFS= read -r token; do
  case "$token" in
    src/*|tests/*|platform/*|scripts/*|docs/*|tools/*)
      [ -e "$token" ] || fail "the path $token, which does not exist"
      ;;
    *::*)
      class="${token%%::*}"
      method="${token##*::}"
      header="$(class_header "$class")"
      if [ -z "$header" ]; then
        fail "$token, but there is no class $class"
      elif ! grep -qE "\b$method\(" "$header" && ! grep -rqF "$class::$method(" src; then
        fail "$token, but $class has no $method"
      fi
      ;;
    *)
      if [[ "$token" =~ ^[A-Z][A-Za-z0-9]+$ ]]; then
        if [ -z "$(class_header "$token")" ] &&
           ! grep -rqE "^[a-zA-Z].* $token\(" src --include='*.h'; then
          fail "$token, which is neither a class nor a function of src/"
        fi
      fi
      ;;
  esac
done < <(grep -oE '`[^`]+`' "$doc" | tr -d '`' | sort -u)

[ $status -eq 0 ] && echo "PASS: every name of $doc exists"
exit $status
