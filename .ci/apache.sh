#!/usr/bin/env bash
# Installs Debian's apache2 when it is missing, so that the ctest entry test_apache (which skips
# without it) reads the generated pkgalias.conf with the real web server in the linux stages.
set -euo pipefail
cd "$(dirname "$0")/.."

modules=/usr/lib/apache2/modules
need=0
[ -x /usr/sbin/apache2 ] || need=1
for m in mod_mpm_prefork mod_authz_core mod_alias mod_autoindex mod_dir mod_mime mod_negotiation; do
  [ -f "$modules/$m.so" ] || need=1
done
if [ $need -eq 1 ]; then
  # The package would start a server of its own on port 80: the test starts its own instead.
  # The refusal lasts for this install only, however it ends.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    trap 'rm -f "$policy"' EXIT
    trap 'exit 130' INT TERM HUP
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
  fi
  bash .ci/install.sh apache2
fi
/usr/sbin/apache2 -v
