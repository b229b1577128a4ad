#!/usr/bin/env bash
# Installs Debian's apache2 when it is missing, so that the ctest entry test_apache (which skips
# without it) reads the generated pkgalias.conf with the real web server in the linux stages.
set -euo pipefail

modules=/usr/lib/apache2/modules
need=0
[ -x /usr/sbin/apache2 ] || need=1
for m in mod_mpm_prefork mod_authz_core mod_alias mod_autoindex mod_dir mod_mime mod_negotiation; do
  [ -f "$modules/$m.so" ] || need=1
done
if [ $need -eq 1 ]; then
  printf '\n=== %s\n' "installing apache2 for test_apache"
  apt-get update -qq
  # The package would start a server of its own on port 80: the test starts its own instead.
  made=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    made=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq apache2
  [ $made -eq 0 ] || rm -f /usr/sbin/policy-rc.d
fi
/usr/sbin/apache2 -v
