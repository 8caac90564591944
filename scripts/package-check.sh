#!/usr/bin/env bash
# Checks the Debian package: builds it, reads its control data and contents, validates the
# desktop entry, runs lintian (errors fail, warnings are listed), then installs it on this
# machine, reinstalls it over a modified settings file, removes and purges it.
# The package is built with a temporary station folder compiled in, so a station already on
# this machine is never touched. It needs root or sudo; it refuses to run where a korvanetest package is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
scripts/deps.sh lintian desktop-file-utils adduser
home=/var/lib/korvanetest-check # as in scripts/e2e-check.sh, which shares build-check
group=korvane
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends -o DPkg::Lock::Timeout=600)

deb=$(BUILD_DIR=build-check scripts/package.sh -DKORVANE_HOME="$home")
echo "package: $deb"
info=$(dpkg-deb --info "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6sql6 libqt6network6 libqt6serialport6 \
  libqt6sql6-sqlite qt6-qpa-plugins adduser libc6 libstdc++6 fonts-liberation2; do
  grep -Fqx "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done
grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\* +postinst ' <<<"$info" || fail "no executable postinst"
grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\* +postrm ' <<<"$info" || fail "no executable postrm"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in usr/bin/korvanetest usr/bin/korvanetest-setup usr/bin/korvanetest-library \
  usr/share/man/man1/korvanetest-library.1.gz usr/share/applications/korvanetest.desktop \
  usr/share/man/man1/korvanetest.1.gz usr/share/doc/korvanetest/copyright; do
  grep -qx "./$f" <<<"$contents" || fail "package lacks $f"
done
for size in 16 22 24 32 48 64 128 256; do
  grep -qx "./usr/share/icons/hicolor/${size}x$size/apps/korvanetest.png" <<<"$contents" ||
    fail "package lacks the ${size}px icon"
done
# The LAN and serial drivers, a module the program loads from its own library folder only
# when the module and every folder above it are root's and closed to others.
listing=$(dpkg-deb --contents "$deb")
grep -Eq '^-rw-r--r-- root/root .* \./usr/lib/([^/]+/)?korvanetest/korvanetest-lan\.so$' <<<"$listing" ||
  fail "package lacks the LAN driver module, or it is not root's 0644"
! grep -E ' \./usr/(lib/)?([^/]+/)?(korvanetest/)?$' <<<"$listing" | grep -vq '^drwxr-xr-x root/root ' ||
  fail "a folder on the way to the LAN driver module is not root's 0755"
! grep -q "^.${home}" <<<"$contents" || fail "the station folder must be made on the target, not shipped"
echo "dpkg-deb --info/--contents: dependencies, binaries, desktop entry, icons present"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/share/applications/korvanetest.desktop
desktop-file-validate "$work/usr/share/applications/korvanetest.desktop"
echo "desktop-file-validate: passed"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
sed 's/^/lintian: /' "$work/lintian.txt"
! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"

if dpkg-query -W -f='${Status}' korvanetest 2>/dev/null | grep -q "ok installed"; then
  fail "a korvanetest package is installed on this machine; the install check would replace it"
fi
cleanup() {
  dpkg-query -W korvanetest >/dev/null 2>&1 && "${apt[@]}" purge korvanetest >/dev/null 2>&1
  rm -rf "$work"
  $SUDO rm -rf "$home"
}
trap cleanup EXIT
$SUDO rm -rf "$home"
"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "install failed"; }
getent group "$group" >/dev/null || fail "no group $group"
[ "$(stat -c %a:%U:%G "$home")" = "2775:root:$group" ] || fail "station folder is $(stat -c %a:%U:%G "$home")"
for f in "$home"/*; do
  mode=$(stat -c %A:%G "$f")
  [[ $mode == -???rw-?-?:$group ]] || fail "$f is $mode; should be group $group, group-writable, not world-writable"
done
gid=$(getent group "$group" | cut -d: -f3)
# A member of the group can save in the folder; anyone else can only read.
$SUDO setpriv --reuid=65534 --regid=65534 --groups="$gid" sh -c "echo x >'$home/probe'" ||
  fail "a member of $group cannot write in $home"
[ "$(stat -c %G "$home/probe")" = "$group" ] || fail "a new file does not take the folder's group"
! $SUDO setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "echo x >'$home/probe2'" 2>/dev/null ||
  fail "someone outside $group can write in $home"
$SUDO rm -f "$home/probe"
echo "installed: group $group, folder 2775 root:$group, files group-writable"

# A station's own settings survive a reinstall; a missing default file comes back.
printf '4\r\n0\r\n0\r\n7\r\n2\r\n3\r\nchanged\r\n 1 \r\n' | $SUDO tee "$home/CommandsParams.ini" >/dev/null
cp "$home/CommandsParams.ini" "$work/params.ini"
$SUDO rm "$home/KorvaneHelp.txt"
"${apt[@]}" install --reinstall "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "reinstall failed"; }
cmp "$home/CommandsParams.ini" "$work/params.ini" || fail "reinstall changed CommandsParams.ini"
[ -s "$home/KorvaneHelp.txt" ] || fail "reinstall did not restore the missing KorvaneHelp.txt"
echo "reinstalled: modified CommandsParams.ini kept, missing KorvaneHelp.txt restored"

"${apt[@]}" remove korvanetest >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "remove failed"; }
[ ! -e /usr/bin/korvanetest ] || fail "remove left /usr/bin/korvanetest"
cmp "$home/CommandsParams.ini" "$work/params.ini" || fail "remove changed the station folder"
"${apt[@]}" purge korvanetest >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "purge failed"; }
[ ! -e "$home" ] || fail "purge left the station folder"
echo "removed: station folder kept; purged: station folder deleted"

# A station folder made before the package (scripts/run.sh makes it its user's, 0755, with
# files 0644): installing gives it and its files to the group, and says so.
$SUDO install -d -m 0755 -o 65534 -g 65534 "$home"
printf '0\r\n0\r\n0\r\n1\r\n2\r\n3\r\nkept\r\n 0 \r\n' >"$work/own.ini"
$SUDO install -m 0644 -o 65534 -g 65534 "$work/own.ini" "$home/CommandsParams.ini"
"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "install over an existing folder failed"; }
gid=$(getent group "$group" | cut -d: -f3)
[ "$(stat -c %a:%U:%G "$home")" = "2775:root:$group" ] || fail "existing folder left $(stat -c %a:%U:%G "$home")"
grep -q "station folder $home was nobody:nogroup 755" "$work/apt.log" || fail "postinst did not say what it changed"
cmp "$home/CommandsParams.ini" "$work/own.ini" || fail "install changed the existing CommandsParams.ini"
for f in "$home"/*; do
  mode=$(stat -c %A:%G "$f")
  [[ $mode == -??-rw-?--:$group ]] || fail "$f is $mode after install over an existing folder"
done
echo "installed over an existing 0755 folder of a user: now 2775 root:$group, files group-writable"

# Two members of the group, each under a private umask, save into the station after each
# other; each one's save leaves files the other can still write, and no set-id bit.
chmod 0755 "$work"
round=0
for uid in 65534 65533 65534; do
  # A test of its own each time: an import never adds a Test ID the library holds already.
  round=$((round + 1))
  printf 'CmdID,CommandDetail0,CommandDetail1,Instructions\r\nMEMBER%s,*IDN?,*OPC?,\r\n' \
    "$round" >"$work/tests.csv"
  chmod 0644 "$work/tests.csv"
  $SUDO setpriv --reuid=$uid --regid=65534 --groups="$gid" sh -c \
    "umask 077 && korvanetest-library import '$work/tests.csv' '$home/Commands.db'" \
    >"$work/import.log" 2>&1 || { cat "$work/import.log"; fail "member $uid cannot save tests after the other"; }
  $SUDO setpriv --reuid=$uid --regid=65534 --groups="$gid" sh -c \
    "umask 077 && korvanetest-setup '$home'" >"$work/setup.log" 2>&1 ||
    { cat "$work/setup.log"; fail "korvanetest-setup fails for member $uid"; }
done
for f in "$home"/* "$home"/.[!.]*; do
  [ -e "$f" ] && [ ! -L "$f" ] || continue
  mode=$(stat -c %a "$f")
  (( (8#$mode & 8#7000) == 0 )) || fail "$f has set-id bits ($mode)"
  [ -d "$f" ] || (( (8#$mode & 8#060) == 8#060 )) || fail "$f ($mode) is not group-writable after two members saved"
done
[ "$(korvanetest-library export "$home/Commands.db" - | grep -c '^MEMBER')" = 3 ] ||
  fail "the three imports did not all reach the library"
echo "two members saved after each other: every file still writable by the group"
"${apt[@]}" purge korvanetest >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "purge failed"; }
echo "package check passed"
