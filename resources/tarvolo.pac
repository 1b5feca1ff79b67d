// Tarvolo: every request through its capture proxy, and straight to the
// site whenever Tarvolo is not running.
function FindProxyForURL(url, host) {
    return "PROXY 127.0.0.1:8849; DIRECT";
}
