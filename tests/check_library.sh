#!/usr/bin/env bash
# Checks what libvemcth.so shows the agent: the libraries it needs, the
# symbols it exports, that it carries none of the tool's code, and that none
# of its units runs a static constructor.
# Usage: check_library.sh LIBRARY OBJECT...
set -u
library=$1
shift
failed=0
fail() { echo "FAIL: $*"; failed=1; }

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in libvem32.so libdwo.so libexpat.so.1; do
  grep -qx "$lib" <<<"$needed" || fail "$library does not name $lib as needed"
done

classes='AbstractConfigThresh|ConfigThreshKey|ConfigThreshPredicate|ZOV_ConfigurablePredicate'
allowed="^(VEM_InitializePredicateParser|VEM_GetPredicate|mubld00|(vtable|typeinfo|typeinfo name) for ($classes)|($classes)::.*)$"
exported=$(nm -D --defined-only "$library" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | c++filt)
while IFS= read -r symbol; do
  [ -n "$symbol" ] || continue
  grep -qE "$allowed" <<<"$symbol" || fail "exports $symbol"
done <<<"$exported"
for symbol in VEM_InitializePredicateParser VEM_GetPredicate mubld00; do
  grep -qx "$symbol" <<<"$exported" || fail "does not export $symbol undecorated"
done

# The tool's inspection code (rules stated without a row, values in force, the
# observed walk) lives in a library of its own, and nothing of the C++
# library's types stands in the module's symbols.
defined=$(nm -C --defined-only "$library")
inspection='vemcth::(FallsThrough|EndOfEveryWalk|FailsAtEveryRow|AppliesToEveryRow|EarlierTwin|ContradictingAncestor|ValuesInForce|ObservedWalk)|Run<(true|false), true>'
if grep -qE "$inspection" <<<"$defined"; then fail "carries the tool's inspection code: $(grep -E "$inspection" <<<"$defined" | head -3)"; fi
if grep -q 'std::' <<<"$defined"; then fail "has C++ library types in its symbols: $(grep 'std::' <<<"$defined" | head -3)"; fi

for object in "$@"; do
  if readelf -S -W "$object" | grep -qE '\.init_array|\.ctors'; then fail "$object runs code at load time"; fi
  if nm "$object" | grep -qE '__cxa_guard_acquire|_GLOBAL__sub_I'; then fail "$object needs guarded or dynamic initialisation"; fi
done

[ "$failed" = 0 ] && echo "libvemcth.so: needed libraries, exports and load-time code as expected"
exit "$failed"
