# Throwaway mail peers for the tests, on 127.0.0.1 and free ports: dovecot
# (IMAP with STARTTLS, IMAPS, POP3 with STLS, POP3S; passwd-file users and
# maildirs in a temporary folder) and an aiosmtpd sink (STARTTLS with AUTH
# LOGIN on one port, TLS from the first byte on another; every message and
# its envelope stored as files). Both present a certificate of a test CA
# made here with openssl.
#
# Sourced by test.sh; a developer may source it by hand:
#   source scripts/mail_peers.sh; mail_peers_start build/test; ...; mail_peers_stop
# mail_peers_start exports
#   TARVO_IMAP_PORT, TARVO_IMAPS_PORT, TARVO_POP3_PORT, TARVO_POP3S_PORT
#   TARVO_SMTP_PORT, TARVO_SMTPS_PORT      the ports on 127.0.0.1
#   TARVO_MAIL_CA                          the test CA's certificate
#   TARVO_DOVEADM                          doveadm with the peers' config
#   TARVO_SMTP_SINK_DIR                    <n>.eml and <n>.json per message
# The users and passwords are the table below. dovecot needs no root: when
# the caller is root it runs as the "dovecot" system user through runuser.

MAIL_PEERS_PYTHON=/usr/bin/python3

# user:password rows of the test users (no ':' in either).
MAIL_PEERS_USERS=(
  'tarvo:secret'
  'amp:a&b'
  'cyr:пароль'
  'odd:a b"c\d'
)

# Six ports nobody listens on right now, in one line.
_mail_free_ports() {
  "$MAIL_PEERS_PYTHON" -c '
import socket
held = [socket.socket() for _ in range(6)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))'
}

_mail_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u dovecot -- "$@"
  else
    "$@"
  fi
}

# Test CA and a server certificate for 127.0.0.1 and localhost.
_mail_make_certs() {
  local d="$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=tarvo mail test CA" \
    -keyout "$d/ca.key" -out "$d/ca.crt" >/dev/null 2>&1 || return 1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1 || return 1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/ext.cnf" -out "$d/server.crt" >/dev/null 2>&1 || return 1
}

_mail_start_dovecot() {
  local d="$1" owner uid gid
  owner=$(id -un)
  [ "$(id -u)" -eq 0 ] && owner=dovecot
  uid=$(id -u "$owner")
  gid=$(id -g "$owner")
  mkdir -p "$d/run" "$d/state" "$d/home"
  : >"$d/users"
  local row user
  for row in "${MAIL_PEERS_USERS[@]}"; do
    user=${row%%:*}
    printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$user" "${row#*:}" "$uid" "$gid" "$d/home/$user" >>"$d/users"
    mkdir -p "$d/home/$user/Maildir"
  done
  cat >"$d/dovecot.conf" <<EOF
instance_name = tarvo-test-$$
base_dir = $d/run
state_dir = $d/state
log_path = $d/dovecot.log
info_log_path = $d/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
default_login_user = $owner
default_internal_user = $owner
default_internal_group = $(id -gn "$owner")
first_valid_uid = $uid
last_valid_uid = 0
first_valid_gid = 0
ssl = yes
ssl_cert = <$d/server.crt
ssl_key = <$d/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_cache_size = 0
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $d/users
}
userdb {
  driver = passwd-file
  args = username_format=%u $d/users
}
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
}
pop3_uidl_format = %08Xu%08Xv
service anvil {
  chroot =
  # no growing delays after refused logins: the tests refuse many
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $POP3S_PORT
    ssl = yes
  }
}
EOF
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$owner" "$d"
  fi
  cat >"$d/doveadm" <<EOF
#!/bin/sh
# doveadm on the test peers' dovecot, as the user it runs as.
if [ "\$(id -u)" -eq 0 ]; then
  exec runuser -u $owner -- /usr/bin/doveadm -c $d/dovecot.conf "\$@"
fi
exec /usr/bin/doveadm -c $d/dovecot.conf "\$@"
EOF
  chmod 755 "$d/doveadm"
  _mail_as_owner /usr/sbin/dovecot -c "$d/dovecot.conf" || { cat "$d/dovecot.log" 2>/dev/null; return 1; }
}

_mail_start_sink() {
  local d="$1" fixtures="$2"
  mkdir -p "$d/sink"
  "$MAIL_PEERS_PYTHON" "$fixtures/mail/smtp_sink.py" "$d/sink" "$d/server.crt" "$d/server.key" \
    "$SMTP_PORT" "$SMTPS_PORT" >"$d/sink.log" 2>&1 &
  MAIL_PEERS_SINK_PID=$!
  echo "$MAIL_PEERS_SINK_PID" >"$d/sink.pid"
}

# Waits until every port answers (up to 60 s).
_mail_wait_ports() {
  "$MAIL_PEERS_PYTHON" - "$@" <<'PY'
import socket, sys, time
for port in map(int, sys.argv[1:]):
    deadline = time.monotonic() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("mail peers: nothing answers on port %d" % port)
            time.sleep(0.05)
PY
}

# mail_peers_start <parent folder>: the peers' folder goes under the parent
# (or /tmp when the dovecot user cannot reach it).
mail_peers_start() {
  local parent="${1:-/tmp}" d
  mkdir -p "$parent"
  parent=$(cd "$parent" && pwd)
  d=$(mktemp -d -p "$parent" mailpeers.XXXXXX)
  chmod 755 "$d"
  if [ "$(id -u)" -eq 0 ] && ! runuser -u dovecot -- test -x "$d"; then
    rm -rf "$d"
    d=$(mktemp -d -p /tmp mailpeers.XXXXXX)
    chmod 755 "$d"
  fi
  MAIL_PEERS_DIR="$d"
  read -r IMAP_PORT IMAPS_PORT POP3_PORT POP3S_PORT SMTP_PORT SMTPS_PORT < <(_mail_free_ports)
  _mail_make_certs "$d" || { echo "mail peers: openssl failed"; return 1; }
  _mail_start_dovecot "$d" || { echo "mail peers: dovecot did not start"; mail_peers_stop; return 1; }
  _mail_start_sink "$d" "$ROOT/tests/fixtures"
  _mail_wait_ports "$IMAP_PORT" "$IMAPS_PORT" "$POP3_PORT" "$POP3S_PORT" "$SMTP_PORT" "$SMTPS_PORT" ||
    { cat "$d/dovecot.log" "$d/sink.log" 2>/dev/null; mail_peers_stop; return 1; }
  export TARVO_IMAP_PORT="$IMAP_PORT" TARVO_IMAPS_PORT="$IMAPS_PORT"
  export TARVO_POP3_PORT="$POP3_PORT" TARVO_POP3S_PORT="$POP3S_PORT"
  export TARVO_SMTP_PORT="$SMTP_PORT" TARVO_SMTPS_PORT="$SMTPS_PORT"
  export TARVO_MAIL_CA="$d/ca.crt" TARVO_DOVEADM="$d/doveadm" TARVO_SMTP_SINK_DIR="$d/sink"
  echo "Mail peers: dovecot imap $IMAP_PORT imaps $IMAPS_PORT pop3 $POP3_PORT pop3s $POP3S_PORT," \
    "aiosmtpd $SMTP_PORT tls $SMTPS_PORT ($d)"
}

# Stops what mail_peers_start started and removes its folder. Safe to call
# twice and when nothing was started.
mail_peers_stop() {
  [ -n "${MAIL_PEERS_DIR:-}" ] || return 0
  local d="$MAIL_PEERS_DIR" pid
  if [ -f "$d/run/master.pid" ]; then
    pid=$(cat "$d/run/master.pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  if [ -n "${MAIL_PEERS_SINK_PID:-}" ]; then
    kill -TERM "$MAIL_PEERS_SINK_PID" 2>/dev/null || true
    wait "$MAIL_PEERS_SINK_PID" 2>/dev/null || true
  fi
  rm -rf "$d"
  MAIL_PEERS_DIR=
  MAIL_PEERS_SINK_PID=
  unset TARVO_IMAP_PORT TARVO_IMAPS_PORT TARVO_POP3_PORT TARVO_POP3S_PORT
  unset TARVO_SMTP_PORT TARVO_SMTPS_PORT TARVO_MAIL_CA TARVO_DOVEADM TARVO_SMTP_SINK_DIR
}
