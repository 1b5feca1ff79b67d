# Sourced by the benchmarks that serve files from a loopback nginx.

# A port on 127.0.0.1 that nothing listens on.
free_port() {
    local candidate
    for _ in $(seq 50); do
        candidate=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
    done
    echo "no free port" >&2
    return 1
}

# start_nginx WORK PORT [LOCATIONS]: nginx serving WORK/www on the port, with
# further location blocks; its pid in WORK/nginx.pid.
start_nginx() {
    local work=$1 port=$2 locations=${3:-}
    cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        $locations
    }
}
CONF
    nginx -c "$work/nginx.conf" -p "$work" -g 'daemon on;'
    sync
    sleep 0.5
}
