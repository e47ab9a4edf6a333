#!/usr/bin/env bash
# Masks two sample files with the release build and shows the copies, then saves pictures of the
# desktop window with them. Run scripts/build.sh first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TARNWICK_BUILD:-$top/build/release}"
work="$build/demo"
rm -rf "$work" && mkdir -p "$work"

cat > "$work/letter.txt" <<'TEXT'
Dear Mr Jonathan Hale,

Thank you for your call on Monday. As agreed, Maria Keller from Northwind Traders Ltd will
visit you at 14 Harbour Street, Bristol BS1 4DJ. You can reach her at maria.keller@example.com
or on +44 117 496 0123.

Please transfer the deposit to IBAN GB82 WEST 1234 5698 7654 32 before Friday.
We still need one detail for the form: Jonathan Hale, date of birth: 12/03/1984.

Kind regards,
Maria Keller
TEXT

cat > "$work/customers.csv" <<'TEXT'
Name,Email,Phone,Amount
Jonathan Hale,j.hale@example.org,+44 20 7946 0958,120.50
Maria Keller,maria.keller@example.com,+49 30 901820,87.00
TEXT

"$build/cli/tarnwick" "$work/letter.txt" "$work/customers.csv"
for copy in "$work/letter.tarned.txt" "$work/customers.tarned.csv"; do
  echo; echo "== $copy"; cat "$copy"
done

# Pictures of the desktop window with both files loaded, as original and as masked copy. Drawn
# off screen, with settings of its own so the user's are neither read nor changed.
if [ -x "$build/Tarnwick/Tarnwick" ]; then
  echo; echo "== window pictures"
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
    "$build/Tarnwick/Tarnwick" --screenshots "$work/screenshots" "$work/letter.txt" "$work/customers.csv"
fi
