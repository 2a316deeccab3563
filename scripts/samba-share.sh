# A Samba share on 127.0.0.1 for the scripts that run the program's files
# there: an smbd of our own (its configuration and state under WORK) on a
# free port of its own, so that no other Samba server on the machine is in
# the way, mounted with smbnetfs. Sourced; the caller defines skip (says why
# and exits), and the arrays mounts and pidfiles, which its teardown empties
# with unmount_all and stop_servers.
#
#   start_samba_share WORK    # sets share: the share's folder, mounted

# Unmounts every volume of mounts, the last mounted first.
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    fusermount -u "${mounts[i]}" 2>/dev/null || umount "${mounts[i]}" 2>/dev/null
  done
}

# Stops smbd and the RPC helper it starts, each by its pid file (never a
# process group: smbd's own group holds nobody else, but ours holds the
# runner).
stop_servers() {
  local pidfile pid
  for pidfile in "${pidfiles[@]}"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
}
start_samba_share() {
  local work=$1 port="" candidate samba ready=""
  for candidate in $(seq 44500 44520); do
    if ! ss -Hltn "sport = :$candidate" 2>/dev/null | grep -q .; then
      port=$candidate
      break
    fi
  done
  [ -n "$port" ] || skip "ningún puerto libre para Samba"
  samba="$work/samba"
  mkdir -p "$samba"/{share,run,lock,state,cache,private,log} "$work/smb" "$work/home/.smb"
  cat >"$samba/smb.conf" <<CONF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  map to guest = Bad User
  guest account = root
  pid directory = $samba/run
  lock directory = $samba/lock
  state directory = $samba/state
  cache directory = $samba/cache
  private dir = $samba/private
  log file = $samba/log/smbd.log
[historico]
  path = $samba/share
  read only = no
  guest ok = yes
  force user = root
CONF
  pidfiles+=("$samba/run/smbd.pid" "$samba/run/samba-dcerpcd.pid")
  smbd -D -s "$samba/smb.conf" || skip "smbd no arranca"
  for _ in $(seq 50); do
    if smbclient -N -p "$port" //127.0.0.1/historico -s "$samba/smb.conf" -c ls >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.2
  done
  [ -n "$ready" ] || { cat "$samba/log/smbd.log" >&2; echo "samba-share: smbd no responde" >&2; exit 1; }
  # smbnetfs reads its configuration from ~/.smb: a home of its own.
  cp /etc/smbnetfs.conf "$work/home/.smb/"
  touch "$work/home/.smb/smbnetfs.auth" "$work/home/.smb/smbnetfs.host"
  HOME="$work/home" smbnetfs "$work/smb" || skip "no se puede montar el recurso con smbnetfs"
  mounts+=("$work/smb")
  share="$work/smb/127.0.0.1:$port/historico"
  for _ in $(seq 50); do [ -d "$share" ] && break; sleep 0.2; done
}
