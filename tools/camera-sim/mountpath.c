/* Keeps the URL query in the path the RTSP server looks mounts up by, so that
 * "cam/realmonitor?channel=N&subtype=M" can be mounted once per stream.
 * Loaded into the RTSP service process with ctypes; camsim_install() patches the
 * client and mount-point classes before any client exists. */
#include <gst/rtsp-server/rtsp-server.h>
#include <string.h>
#include <unistd.h>

static gchar **keep_keys; /* query keys kept in the path; NULL keeps all */

static gboolean kept(const char *param, gsize len) {
  if (!keep_keys) return TRUE;
  for (gchar **k = keep_keys; *k; ++k) {
    gsize kl = strlen(*k);
    if (len >= kl && strncmp(param, *k, kl) == 0 && (len == kl || param[kl] == '=')) return TRUE;
  }
  return FALSE;
}

/* abspath?kept-params followed by the control suffix ("/stream=0" etc.), minus
 * one trailing '/'. A camera's query values never hold '/', so the first '/' in
 * the query starts the suffix that a client appended to the Content-Base. */
static gchar *camsim_path(const GstRTSPUrl *url) {
  const char *abspath = (url->abspath && url->abspath[0]) ? url->abspath : "/";
  GString *out = g_string_new(abspath);
  if (url->query && url->query[0]) {
    const char *q = url->query;
    const char *slash = strchr(q, '/');
    const char *end = slash ? slash : q + strlen(q);
    gboolean first = TRUE;
    while (q < end) {
      const char *amp = memchr(q, '&', end - q);
      const char *stop = amp ? amp : end;
      if (stop > q && kept(q, stop - q)) {
        g_string_append_c(out, first ? '?' : '&');
        g_string_append_len(out, q, stop - q);
        first = FALSE;
      }
      q = amp ? amp + 1 : end;
    }
    if (slash) g_string_append(out, slash);
  }
  if (out->len > 1 && out->str[out->len - 1] == '/') g_string_truncate(out, out->len - 1);
  return g_string_free(out, FALSE);
}

static gchar *client_make_path(GstRTSPClient *client, const GstRTSPUrl *uri) {
  (void)client;
  return camsim_path(uri);
}

static gchar *mounts_make_path(GstRTSPMountPoints *mounts, const GstRTSPUrl *url) {
  (void)mounts;
  return camsim_path(url);
}

void camsim_install(const char *keys) {
  if (keys && keys[0]) keep_keys = g_strsplit(keys, ",", -1);
  GstRTSPClientClass *cc = g_type_class_ref(GST_TYPE_RTSP_CLIENT);
  cc->make_path_from_uri = client_make_path;
  GstRTSPMountPointsClass *mc = g_type_class_ref(GST_TYPE_RTSP_MOUNT_POINTS);
  mc->make_path = mounts_make_path;
}

/* Introspection types the supported methods as one enum value; this takes flags. */
void camsim_auth_set_methods(GstRTSPAuth *auth, int methods) {
  gst_rtsp_auth_set_supported_methods(auth, (GstRTSPAuthMethod)methods);
}

/* The service's request log: one line per answered request on standard output,
 * "rtsp_request" TAB time TAB method TAB uri TAB transport TAB auth scheme TAB
 * tunnelled (1/0) TAB status. One write(2) under PIPE_BUF, so lines never mix. */
static void field(GString *out, const char *text) {
  g_string_append_c(out, '\t');
  for (const char *c = text ? text : ""; *c; ++c)
    g_string_append_c(out, (*c == '\t' || *c == '\n' || *c == '\r') ? ' ' : *c);
}

static void on_send_message(GstRTSPClient *client, gpointer session, GstRTSPMessage *message, gpointer data) {
  (void)session;
  (void)data;
  GstRTSPContext *ctx = gst_rtsp_context_get_current();
  GstRTSPMethod method;
  const gchar *uri = NULL;
  GstRTSPVersion version;
  if (!ctx || !ctx->request ||
      gst_rtsp_message_parse_request(ctx->request, &method, &uri, &version) != GST_RTSP_OK)
    return;
  GstRTSPStatusCode code = 0;
  if (gst_rtsp_message_get_type(message) == GST_RTSP_MESSAGE_RESPONSE)
    gst_rtsp_message_parse_response(message, &code, NULL, NULL);
  gchar *transport = NULL, *auth = NULL;
  gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_TRANSPORT, &transport, 0);
  gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &auth, 0);
  gchar *scheme = auth ? g_strndup(auth, strcspn(auth, " ")) : NULL;
  GstRTSPConnection *conn = gst_rtsp_client_get_connection(client);
  GString *out = g_string_new("rtsp_request");
  g_string_append_printf(out, "\t%.3f", g_get_real_time() / 1e6);
  field(out, gst_rtsp_method_as_text(method));
  field(out, uri);
  field(out, transport);
  field(out, scheme);
  field(out, conn && gst_rtsp_connection_is_tunneled(conn) ? "1" : "0");
  g_string_append_printf(out, "\t%d", (int)code);
  if (out->len > 4000) g_string_truncate(out, 4000);
  g_string_append_c(out, '\n');
  if (write(1, out->str, out->len) < 0) { /* the simulator is gone: nothing to log to */ }
  g_string_free(out, TRUE);
  g_free(scheme);
}

static void on_client_connected(GstRTSPServer *server, GstRTSPClient *client, gpointer data) {
  (void)server;
  (void)data;
  g_signal_connect(client, "send-message", G_CALLBACK(on_send_message), NULL);
}

void camsim_log_requests(GstRTSPServer *server) {
  g_signal_connect(server, "client-connected", G_CALLBACK(on_client_connected), NULL);
}
