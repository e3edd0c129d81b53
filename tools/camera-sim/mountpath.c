/* Keeps the URL query in the path the RTSP server looks mounts up by, so that
 * "cam/realmonitor?channel=N&subtype=M" can be mounted once per stream.
 * Loaded into the RTSP service process with ctypes; camsim_install() patches the
 * client and mount-point classes before any client exists. */
#include <gst/rtsp-server/rtsp-server.h>
#include <string.h>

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
