#!/usr/bin/env bash
# The status page in a real browser. tessaly-pkg status --html writes the page of a copy of
# examples/server in three states (fresh; after activating sample/gallery, whose requirement
# sample/reports is not installed; after uninstalling orvane/generic, which it also requires),
# and once more with a package whose texts are markup. Debian's apache2 serves it on 127.0.0.1
# from a configuration of its own; Debian's chromium, driven headless by playwright-core, checks
# rows, states, problems and graph nodes against the tool's --json, that no script ran and that
# nothing came from elsewhere. Screenshots are kept in build/status-page/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$repo/build/status-page
tool=$repo/build/linux/bin/tessaly-pkg
log() { printf '\n=== %s\n' "$*"; }

need=()
command -v chromium >/dev/null || need+=(chromium)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v dot >/dev/null || need+=(graphviz)
command -v python3 >/dev/null || need+=(python3)
[ ${#need[@]} -eq 0 ] || bash .ci/install.sh "${need[@]}"
bash .ci/apache.sh >/dev/null # installs apache2 and the modules when missing

if [ ! -x "$tool" ]; then
  log "building tessaly-pkg"
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target tessaly-pkg -j "$(nproc)"
fi

# playwright-core from the npm registry, into the build tree; it drives the system's chromium.
mkdir -p "$out"
modules=$out/node/node_modules
if [ ! -d "$modules/playwright-core" ]; then
  log "installing playwright-core into $out/node"
  npm install --prefix "$out/node" --no-audit --no-fund --loglevel=error playwright-core@1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/status-page.XXXXXX")
chmod 755 "$work" # the web server's children run as www-data
httpd_pid=""
finish() {
  if [ -n "$httpd_pid" ]; then
    kill -TERM "$httpd_pid" 2>/dev/null || true
    wait "$httpd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

root=$work/server
page=$work/www/status
cp -r examples/server "$root"
mkdir -p "$work/www" "$work/httpd/run"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
modules_dir=/usr/lib/apache2/modules
{
  echo "ServerRoot \"$work/httpd\""
  echo "PidFile \"$work/httpd/httpd.pid\""
  echo "DefaultRuntimeDir \"$work/httpd/run\""
  echo "ErrorLog \"$work/httpd/error.log\""
  echo "LogLevel warn"
  echo "Listen 127.0.0.1:$port"
  echo "ServerName 127.0.0.1"
  for m in mpm_prefork authz_core alias autoindex dir mime negotiation; do
    echo "LoadModule ${m}_module $modules_dir/mod_$m.so"
  done
  [ -f /etc/mime.types ] && echo "TypesConfig /etc/mime.types"
  if [ "$(id -u)" = 0 ]; then
    user=www-data
    id "$user" >/dev/null 2>&1 || user=nobody
    echo "User $user"
    echo "Group #$(id -g "$user")"
  fi
  echo "StartServers 1"
  echo "<Directory />"
  echo "  Require all denied"
  echo "  AllowOverride None"
  echo "</Directory>"
  echo "DocumentRoot \"$work/www\""
  echo "Alias /status \"$page\""
  echo "<Directory \"$work/www\">"
  echo "  Require all granted"
  echo "</Directory>"
  # The packages' own aliases, which the page links to.
  echo "IncludeOptional \"$root/apps/pkgalias.conf\""
} >"$work/httpd/httpd.conf"

pkg() { "$tool" --root "$root" "$@"; }
# Once activate and uninstall check requirements, --force goes on without them.
forced() { # COMMAND ID
  if "$tool" "$1" --help 2>/dev/null | grep -q -- '--force'; then pkg "$@" --force; else pkg "$@"; fi
}

status=0
step() { # LABEL [hostile]
  local label=$1
  # The library's warnings (the hostile package requires an id that names no folder) are kept
  # beside the JSON.
  if ! pkg --json status --html "$page" >"$out/$label.json" 2>"$out/$label.err"; then
    cat "$out/$label.err"
    status=1
    return
  fi
  if ! node .ci/status-page.js "$modules" "http://127.0.0.1:$port/status/" "$out/$label.json" \
    "$label" "$out/$label.png" "${2:-}"; then
    status=1
  fi
}

log "status page: written by the tool, served by apache2, read by chromium"
pkg status --html "$page" >/dev/null
/usr/sbin/apache2 -t -f "$work/httpd/httpd.conf"
# A session of its own: when it stops, apache2 signals its whole process group, which would
# otherwise be this script's and the CI run's.
setsid /usr/sbin/apache2 -f "$work/httpd/httpd.conf" -DFOREGROUND &
httpd_pid=$!
for _ in $(seq 100); do
  python3 -c "import urllib.request as u; u.urlopen('http://127.0.0.1:$port/status/')" \
    2>/dev/null && break
  sleep 0.1
done

step fresh
forced activate sample/gallery >/dev/null
kill -USR1 "$httpd_pid" # reread the alias file
step activated
forced uninstall orvane/generic >/dev/null
step uninstalled

mkdir -p "$root/apps/evil/hostile"
cat >"$root/apps/evil/hostile/package.conf" <<'EOF'
name <script>window.owned=1</script>"'
vendor <img src=x onerror="window.owned2=1">
version 1"><script>window.owned3=1</script>
require evil/<script>window.owned=1</script>
data $(package)/<img src=x onerror="window.owned2=1">
<web>
x"><img src=x onerror="window.owned2=1"> $(package)
</web>
<oninstall>
command echo </code></pre><script>window.owned3=1</script>
</oninstall>
EOF
step hostile hostile

cp "$out/activated.png" "$out/screenshot.png"
cp "$out/activated-narrow.png" "$out/screenshot-narrow.png"
# Notices, and the 403 of the alias without listings that the check asks for on purpose, are
# not errors.
if grep -v -e ':notice\]' -e 'AH01276:.*/gallery/thumbs/' "$work/httpd/error.log" \
  >"$out/apache-errors.log"; then
  echo "apache2 error log:"
  cat "$out/apache-errors.log"
fi
echo "status page screenshots: $out/screenshot.png $out/screenshot-narrow.png" \
  "(every state: $out/{fresh,activated,uninstalled,hostile}{,-narrow}.png)"
exit $status
