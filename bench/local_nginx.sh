# Sourced by the download benchmarks: a private nginx on a free port of
# 127.0.0.1 serving "$1/www", with every file it writes kept under "$1".
# Sets nginx_port and nginx_pid; waits until `wait_url` (relative path, "$2")
# answers.

# A scratch directory (named in $work) removed, and the nginx stopped, when
# the benchmark exits however it exits. $1 names the directory.
make_bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  nginx_pid=
  trap stop_bench_workdir EXIT
}
stop_bench_workdir() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

start_local_nginx() {
  local work=$1 probe=$2
  if ! command -v nginx >/dev/null 2>&1; then
    echo "the download benchmarks serve from nginx: install the Debian package nginx" >&2
    exit 1
  fi
  mkdir -p "$work/www" "$work/tmp"
  nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
  nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/$probe" --max-time 1 -r 0-0 && return 0
    sleep 0.05
  done
  echo "nginx did not start (see $work/error.log)" >&2
  return 1
}
