/* LD_PRELOAD library for the start-up failure test: GLib reports no TLS
 * support, as on a system without glib-networking, so the client's pane
 * cannot build its HTTP client. */
typedef int gboolean;

gboolean g_tls_backend_supports_tls(void* backend) {
  (void)backend;
  return 0;
}
