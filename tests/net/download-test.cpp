// http_download_file against servers on loopback: a SoupServer on its own thread for well-formed
// answers, a raw socket for answers no well-behaved server library would send, and the bundled
// configuration server for the hostile servers it can play.
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "net.h"

namespace
{
// A proxy named in the environment would carry these requests off the machine; the dummy
// resolver connects directly, whatever the environment says.
const bool direct_connections = g_setenv ("GIO_USE_PROXY_RESOLVER", "dummy", TRUE);

// Several times libsoup's read size, so the body reaches us in more than one chunk.
constexpr gsize big_body_length = 200000;

std::string big_body ()
{
  std::string body (big_body_length, '\0');
  for (gsize i = 0; i < body.size (); i++)
    body[i] = char ('a' + i % 23);
  return body;
}

// Answers every request from a SoupServer on 127.0.0.1, run by a thread with its own main
// context, since the download under test blocks the test's thread until the answer is in.
// Given a certificate, it speaks HTTPS.
class LocalServer
{
public:
  explicit LocalServer (GTlsCertificate *certificate = nullptr)
      : scheme_ (certificate != nullptr ? "https" : "http")
  {
    std::unique_lock lock (mutex_);
    thread_ = std::thread ([this, certificate] { run (certificate); });
    started_.wait (lock, [this] { return loop_ != nullptr; });
  }

  ~LocalServer ()
  {
    g_main_context_invoke (g_main_loop_get_context (loop_), quit, loop_);
    thread_.join ();
    g_main_loop_unref (loop_);
  }

  std::string url (std::string_view path) const
  {
    return scheme_ + "://127.0.0.1:" + std::to_string (port_) + std::string (path);
  }

private:
  void run (GTlsCertificate *certificate)
  {
    g_autoptr (GMainContext) context = g_main_context_new ();
    g_main_context_push_thread_default (context);
    g_autoptr (SoupServer) server
        = soup_server_new (SOUP_SERVER_TLS_CERTIFICATE, certificate, nullptr);
    soup_server_add_handler (server, nullptr, handle, nullptr, nullptr);
    auto options = SOUP_SERVER_LISTEN_IPV4_ONLY;
    if (certificate != nullptr)
      options = SoupServerListenOptions (options | SOUP_SERVER_LISTEN_HTTPS);
    if (!soup_server_listen_local (server, 0, options, nullptr))
      ADD_FAILURE () << "cannot listen on loopback";
    GSList *uris = soup_server_get_uris (server);
    {
      std::lock_guard lock (mutex_);
      port_ = uris != nullptr ? static_cast<SoupURI *> (uris->data)->port : 0;
      loop_ = g_main_loop_new (context, FALSE);
    }
    g_slist_free_full (uris, reinterpret_cast<GDestroyNotify> (soup_uri_free));
    started_.notify_one ();
    g_main_loop_run (loop_);
    soup_server_disconnect (server);
    g_main_context_pop_thread_default (context);
  }

  static gboolean quit (gpointer loop)
  {
    g_main_loop_quit (static_cast<GMainLoop *> (loop));
    return G_SOURCE_REMOVE;
  }

  // /big: a body of several chunks; /empty: 200 with no body; /loop: redirects to itself;
  // /to/URL: redirects to URL; anything else: 404.
  static void handle (SoupServer *, SoupMessage *msg, const char *path, GHashTable *,
                      SoupClientContext *, gpointer)
  {
    const std::string_view p (path);
    if (p.starts_with ("/to/"))
      soup_message_set_redirect (msg, SOUP_STATUS_FOUND, path + 4);
    else if (p == "/big")
      {
        const std::string body = big_body ();
        soup_message_set_response (msg, "application/octet-stream", SOUP_MEMORY_COPY, body.data (),
                                   body.size ());
        soup_message_set_status (msg, SOUP_STATUS_OK);
      }
    else if (p == "/empty")
      {
        soup_message_set_response (msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
        soup_message_set_status (msg, SOUP_STATUS_OK);
      }
    else if (p == "/loop")
      soup_message_set_redirect (msg, SOUP_STATUS_FOUND, "/loop");
    else
      soup_message_set_status (msg, SOUP_STATUS_NOT_FOUND);
  }

  const std::string scheme_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::thread thread_;
  GMainLoop *loop_ = nullptr;
  guint port_ = 0;
};

// Sends the same bytes in answer to every connection on 127.0.0.1 and closes it, whatever the
// bytes promise.
class RawServer
{
public:
  explicit RawServer (std::string reply) : reply_ (std::move (reply))
  {
    fd_ = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind (fd_, reinterpret_cast<sockaddr *> (&address), length) != 0 || listen (fd_, 8) != 0
        || getsockname (fd_, reinterpret_cast<sockaddr *> (&address), &length) != 0)
      ADD_FAILURE () << "cannot listen on loopback";
    port_ = ntohs (address.sin_port);
    thread_ = std::thread ([this] { serve (); });
  }

  ~RawServer ()
  {
    shutdown (fd_, SHUT_RDWR); // wakes the accept
    thread_.join ();
    close (fd_);
  }

  std::string url () const { return "http://127.0.0.1:" + std::to_string (port_) + "/file"; }

private:
  void serve ()
  {
    for (int client; (client = accept (fd_, nullptr, nullptr)) >= 0; close (client))
      {
        std::string request;
        char buffer[4096];
        ssize_t n;
        while (request.find ("\r\n\r\n") == std::string::npos
               && (n = read (client, buffer, sizeof buffer)) > 0)
          request.append (buffer, gsize (n));
        for (gsize sent = 0; sent < reply_.size ();)
          {
            n = send (client, reply_.data () + sent, reply_.size () - sent, MSG_NOSIGNAL);
            if (n <= 0)
              break;
            sent += gsize (n);
          }
      }
  }

  std::string reply_;
  int fd_ = -1;
  guint16 port_ = 0;
  std::thread thread_;
};

// A private folder holding the download target, removed with whatever the test left in it.
class Scratch
{
public:
  Scratch () : dir_ (g_dir_make_tmp ("kiv-net-test.XXXXXX", nullptr)) {}
  ~Scratch ()
  {
    std::error_code ignored;
    std::filesystem::remove_all (dir_, ignored);
    g_free (dir_);
  }
  std::string path (const char *name) const { return std::string (dir_) + "/" + name; }
  // Everything in the folder but the name given, such as a temporary file left behind.
  std::vector<std::string> others (std::string_view keep) const
  {
    std::vector<std::string> found;
    g_autoptr (GDir) dir = g_dir_open (dir_, 0, nullptr);
    while (const char *name = dir != nullptr ? g_dir_read_name (dir) : nullptr)
      if (name != keep)
        found.emplace_back (name);
    return found;
  }

private:
  char *dir_;
};

std::string contents (const std::string &path)
{
  g_autofree char *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
    return "(unreadable)";
  return std::string (text, length);
}

void put (const std::string &path, const char *text)
{
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text, -1, nullptr));
}

void record (const char *message, gpointer user_data)
{
  static_cast<std::vector<std::string> *> (user_data)->emplace_back (message);
}

struct Result
{
  bool ok;
  std::vector<std::string> progress;
  GError *error = nullptr;
  Result () = default;
  Result (const Result &) = delete;
  ~Result () { g_clear_error (&error); }
};

void download (const std::string &url, const std::string &path, Result *out)
{
  out->ok = http_download_file (url.c_str (), path.c_str (), record, &out->progress, &out->error);
}

GQuark http_domain ()
{
  return g_quark_from_static_string ("HTTP");
}

std::vector<std::string> fetched_reports (const std::vector<std::string> &progress)
{
  std::vector<std::string> found;
  for (const auto &message : progress)
    if (message.starts_with ("fetched "))
      found.push_back (message);
  return found;
}

// The bundled configuration server in one of its modes, on a free port of 127.0.0.1, serving
// file_text: over TLS when given a PEM file holding certificate and key.
class ConfigServer
{
public:
  ConfigServer (const char *mode, const char *file_text, const char *pem = nullptr)
  {
    const auto file = scratch_.path ("served");
    const auto ready = scratch_.path ("ready");
    g_file_set_contents (file.c_str (), file_text, -1, nullptr);
    g_unlink (ready.c_str ());
    g_autoptr (GPtrArray) argv = g_ptr_array_new ();
    for (const char *arg : { KIV_SERVER_PATH, "--port", "0", "--bomb-mib", "64", "--mode", mode,
                             "--file", file.c_str (), "--ready-file", ready.c_str () })
      g_ptr_array_add (argv, const_cast<char *> (arg));
    if (pem == nullptr)
      g_ptr_array_add (argv, const_cast<char *> ("--plain"));
    else
      for (const char *arg : { "--cert", pem, "--key", pem })
        g_ptr_array_add (argv, const_cast<char *> (arg));
    g_ptr_array_add (argv, nullptr);
    process_ = g_subprocess_newv (reinterpret_cast<const char *const *> (argv->pdata),
                                  G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr);
    for (int i = 0; i < 500 && port_ == 0 && process_ != nullptr; i++, g_usleep (10000))
      {
        g_autofree char *text = nullptr;
        if (g_file_get_contents (ready.c_str (), &text, nullptr, nullptr))
          port_ = guint (g_ascii_strtoull (text, nullptr, 10));
      }
    if (port_ == 0)
      ADD_FAILURE () << "the configuration server did not start in mode " << mode;
    url_ = std::string (pem != nullptr ? "https" : "http")
           + "://127.0.0.1:" + std::to_string (port_) + "/gfx/kiv-config.cfg";
  }

  ~ConfigServer ()
  {
    if (process_ == nullptr)
      return;
    g_subprocess_send_signal (process_, SIGTERM);
    g_subprocess_wait (process_, nullptr, nullptr);
    g_object_unref (process_);
  }

  const std::string &url () const { return url_; }

private:
  Scratch scratch_;
  GSubprocess *process_ = nullptr;
  guint port_ = 0;
  std::string url_;
};

constexpr const char *cut_short_reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                                        "Connection: close\r\n\r\n0123456789";

// Trusted by nobody, so a client that checks certificates must refuse it.
constexpr const char *self_signed_pem = R"(-----BEGIN CERTIFICATE-----
MIIBnDCCAUGgAwIBAgIUbohAuMjrDBM9wY3ky5ZbaP9Bnl8wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIwNzA1MzExMloYDzIxMjYxMTEz
MDUzMTEyWjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASkVYGPyYeA8ZOBv5h0gn36afOiJ8mSLjGIGcsD/G/NNF9E0ft9jeoj
UXql9+aGZ1grEYe/01dDPVN29SJkZy+eo28wbTAdBgNVHQ4EFgQUR3lveVcLZlsI
8ux8KFifkionB+UwHwYDVR0jBBgwFoAUR3lveVcLZlsI8ux8KFifkionB+UwDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI
zj0EAwIDSQAwRgIhAL6D/lMb9sHb8UY7spbACoTLnfqvY1Hvu1Cnh0EToY9FAiEA
v4gYIVJzrfr1UM8MP+kNG/D7TbbYL6joe2MrlhCe/AY=
-----END CERTIFICATE-----
-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5MC4yCZvjjZnvJjx
9LiBd2poxbIEY3ymKQW+Wr1Rg+ehRANCAASkVYGPyYeA8ZOBv5h0gn36afOiJ8mS
LjGIGcsD/G/NNF9E0ft9jeojUXql9+aGZ1grEYe/01dDPVN29SJkZy+e
-----END PRIVATE KEY-----
)";

// For as long as it lives, the process trusts self_signed_pem and nothing else. The certificate
// names 127.0.0.1, so a server that shows it passes every check.
class TrustingSelfSigned
{
public:
  explicit TrustingSelfSigned (const Scratch &scratch) : pem_ (scratch.path ("self-signed.pem"))
  {
    g_file_set_contents (pem_.c_str (), self_signed_pem, -1, nullptr);
    g_autoptr (GTlsDatabase) database = g_tls_file_database_new (pem_.c_str (), nullptr);
    g_tls_backend_set_default_database (g_tls_backend_get_default (), database);
  }
  ~TrustingSelfSigned ()
  {
    g_tls_backend_set_default_database (g_tls_backend_get_default (), nullptr);
  }
  const char *pem () const { return pem_.c_str (); }

private:
  std::string pem_;
};

// A download of url into an older file that fails with the given code and a message holding
// the given text, after reporting only that it was fetching, and leaves the older file as it
// was with nothing beside it.
void expect_refused (const std::string &url, guint code, const char *message)
{
  SCOPED_TRACE (url);
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  Result r;
  download (url, path, &r);
  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_EQ (r.error->domain, http_domain ());
  EXPECT_EQ (r.error->code, int (code)) << r.error->message;
  EXPECT_NE (strstr (r.error->message, message), nullptr) << r.error->message;
  EXPECT_EQ (r.progress, std::vector<std::string>{ "fetching " + url });
  EXPECT_EQ (contents (path), "older copy");
  EXPECT_TRUE (scratch.others ("target").empty ());
}

// A download of url into an older file that succeeds and stores want, with nothing beside it.
void expect_stored (const std::string &url, const std::string &want)
{
  SCOPED_TRACE (url);
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");
  Result r;
  download (url, path, &r);
  EXPECT_TRUE (r.ok) << (r.error != nullptr ? r.error->message : "");
  const auto stored = contents (path);
  EXPECT_TRUE (stored == want) << stored.size () << " bytes stored, " << want.size () << " served";
  EXPECT_TRUE (scratch.others ("target").empty ());
}

constexpr const char *served_text = "[Debian bookworm]\ni one\ni two\n";
} // namespace

// Whatever went wrong before the body was in hand, the caller's older file must survive it.
TEST (HttpDownloadFile, FailedRequestKeepsTheOlderFile)
{
  LocalServer server;
  RawServer cut_short (cut_short_reply);
  RawServer cut_short_kept_alive ("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  RawServer chunk_cut_inside ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n5\r\nhello\r\n10\r\nabc");
  RawServer chunk_size_cut ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                            "Connection: close\r\n\r\n5\r\nhello\r\n1");
  RawServer headers_cut ("HTTP/1.1 200 OK\r\nContent-Le");

  const struct
  {
    std::string url;
    guint code;
    const char *message; // what the message must hold, if anything in particular
  } cases[] = {
    { server.url ("/missing"), SOUP_STATUS_NOT_FOUND, "Not Found" },           // the reason phrase
    { "http://kiv-download-test.invalid/file", SOUP_STATUS_CANT_RESOLVE, "" }, // stays on the host
    { server.url ("/loop"), SOUP_STATUS_TOO_MANY_REDIRECTS, "" },
    // libsoup takes the end of a closing connection for the end of the body: 10 of 100 bytes
    { cut_short.url (), SOUP_STATUS_IO_ERROR, "cut short" },
    // the same on a connection that could stay open, which libsoup itself sees as cut short
    { cut_short_kept_alive.url (), SOUP_STATUS_IO_ERROR, "" },
    { chunk_cut_inside.url (), SOUP_STATUS_IO_ERROR, "" }, // inside the data of a chunk
    { chunk_size_cut.url (), SOUP_STATUS_IO_ERROR, "" },   // inside the size line of a chunk
    { headers_cut.url (), SOUP_STATUS_MALFORMED, "" },
  };
  for (const auto &c : cases)
    expect_refused (c.url, c.code, c.message);
}

// Answers that are not the whole file as the server has it, from the bundled server's hostile
// modes; none may replace the older file.
TEST (HttpDownloadFile, RefusesWhatIsNotTheWholeFile)
{
  RawServer not_modified ("HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n");
  expect_refused (not_modified.url (), SOUP_STATUS_NOT_MODIFIED, "Not Modified"); // no body awaited

  const struct
  {
    const char *mode;
    guint code;
    const char *message;
  } cases[] = {
    { "chunked-cut", SOUP_STATUS_IO_ERROR, "" }, // no zero-length chunk: its end is not known
    { "gzip-cut", SOUP_STATUS_NOT_ACCEPTABLE, "gzip" },
    { "gzip-bomb", SOUP_STATUS_NOT_ACCEPTABLE, "gzip" }, // 64 KiB that would make 64 MiB
    { "two-lengths", SOUP_STATUS_MALFORMED, "Content-Length" },
    { "negative-length", SOUP_STATUS_MALFORMED, "-5" },
    { "partial", SOUP_STATUS_PARTIAL_CONTENT, "Partial" },
  };
  for (const auto &c : cases)
    expect_refused (ConfigServer (c.mode, served_text).url (), c.code, c.message);
}

// Every framing that shows where the body ends is taken as it is.
TEST (HttpDownloadFile, TakesEveryBodyWhoseEndIsKnown)
{
  const struct
  {
    const char *mode;
    std::string want;
  } cases[] = {
    { "normal", served_text },
    { "until-close", served_text }, // no length: the end of the connection ends it
    { "no-content", "" },           // a 204 has no body, whatever its length says
    { "hop", served_text },
  };
  for (const auto &c : cases)
    expect_stored (ConfigServer (c.mode, served_text).url (), c.want);
}

// Over TLS, nobody on the path may have a say: not by a redirect to cleartext, nor by closing
// the connection under TLS. Redirects that stay on https are followed.
TEST (HttpDownloadFile, KeepsToTheTrustOfHttps)
{
  if (!g_tls_backend_supports_tls (g_tls_backend_get_default ()))
    GTEST_SKIP () << "no TLS backend (glib-networking)";
  Scratch keys;
  TrustingSelfSigned trust (keys);
  g_autoptr (GTlsCertificate) certificate
      = g_tls_certificate_new_from_pem (self_signed_pem, -1, nullptr);
  LocalServer https (certificate);
  LocalServer http;

  expect_stored (https.url ("/to/" + https.url ("/big")), big_body ());
  // The message names the refused URL.
  expect_refused (https.url ("/to/" + http.url ("/big")), SOUP_STATUS_FOUND,
                  ("from https to " + http.url ("/big")).c_str ());
  expect_refused (ConfigServer ("tls-cut", served_text, trust.pem ()).url (),
                  SOUP_STATUS_SSL_FAILED, "");
  expect_stored (ConfigServer ("until-close", served_text, trust.pem ()).url (), served_text);
}

TEST (HttpDownloadFile, RefusesAnUntrustedCertificate)
{
  if (!g_tls_backend_supports_tls (g_tls_backend_get_default ()))
    GTEST_SKIP () << "no TLS backend (glib-networking)";
  g_autoptr (GTlsCertificate) certificate
      = g_tls_certificate_new_from_pem (self_signed_pem, -1, nullptr);
  ASSERT_NE (certificate, nullptr);
  LocalServer server (certificate);
  Scratch scratch;

  Result r;
  download (server.url ("/big"), scratch.path ("target"), &r);
  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_EQ (r.error->domain, http_domain ());
  EXPECT_EQ (r.error->code, int (SOUP_STATUS_SSL_FAILED)) << r.error->message;
  EXPECT_TRUE (scratch.others ("").empty ());
}

// Anything that is not an absolute http or https URL fails before anything is sent.
TEST (HttpDownloadFile, RefusesWhatIsNotAnHttpUrl)
{
  const char *const urls[] = {
    "",                     // empty
    "not a url",            // no scheme at all
    "ftp://127.0.0.1/file", // libsoup would send HTTP to the FTP port
    "file:///etc/hostname", // no host; libsoup would look up an empty name
    "http://",              // a scheme and nothing else
    "https://[::1/file",    // an unclosed IPv6 literal
  };
  for (const char *url : urls)
    {
      SCOPED_TRACE (url);
      Scratch scratch;
      Result r;
      download (url, scratch.path ("target"), &r);
      EXPECT_FALSE (r.ok);
      ASSERT_NE (r.error, nullptr);
      EXPECT_EQ (r.error->domain, http_domain ());
      EXPECT_EQ (r.error->code, int (SOUP_STATUS_MALFORMED));
      EXPECT_TRUE (scratch.others ("").empty ());
    }

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (http_download_file (nullptr, "/nonexistent/x", nullptr, nullptr, &error));
  EXPECT_NE (error, nullptr);
  EXPECT_FALSE (http_download_file ("http://127.0.0.1:1/", nullptr, nullptr, nullptr, nullptr));
}

TEST (HttpDownloadFile, StoresABodyOfSeveralChunks)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  Result r;
  download (server.url ("/big"), path, &r);
  ASSERT_TRUE (r.ok) << r.error->message;
  EXPECT_EQ (contents (path), big_body ());
  EXPECT_TRUE (scratch.others ("target").empty ());

  ASSERT_GE (r.progress.size (), 4u);
  EXPECT_EQ (r.progress[0], "fetching " + server.url ("/big"));
  EXPECT_EQ (r.progress[1], "saving to " + path);
  const auto fetched = fetched_reports (r.progress);
  EXPECT_EQ (fetched.size (), r.progress.size () - 2);
  EXPECT_GE (fetched.size (), 2u) << "the body came in one chunk; the test proves less";
  unsigned long previous = 0;
  for (const auto &message : fetched)
    {
      unsigned long total = 0;
      ASSERT_EQ (sscanf (message.c_str (), "fetched %lu bytes", &total), 1) << message;
      EXPECT_GT (total, previous) << message;
      previous = total;
    }
  EXPECT_EQ (fetched.back (), "fetched " + std::to_string (big_body_length) + " bytes");
}

TEST (HttpDownloadFile, EmptyBodyEmptiesTheFile)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  Result r;
  download (server.url ("/empty"), path, &r);
  EXPECT_TRUE (r.ok);
  EXPECT_EQ (contents (path), "");
  EXPECT_EQ (r.progress, (std::vector<std::string>{ "fetching " + server.url ("/empty"),
                                                    "saving to " + path }));
}

TEST (HttpDownloadFile, WorksWithoutProgressOrError)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("target");
  EXPECT_TRUE (
      http_download_file (server.url ("/big").c_str (), path.c_str (), nullptr, nullptr, nullptr));
  EXPECT_EQ (contents (path), big_body ());
  EXPECT_FALSE (http_download_file (server.url ("/missing").c_str (), path.c_str (), nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ (contents (path), big_body ());
}

TEST (HttpDownloadFile, MissingFolderFailsAfterTheAnswer)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("no-such-folder/target");

  Result r;
  download (server.url ("/big"), path, &r);
  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_TRUE (g_error_matches (r.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << r.error->message;
  EXPECT_EQ (r.progress,
             (std::vector<std::string>{ "fetching " + server.url ("/big"), "saving to " + path }));
}

// The process may write no file larger than a few bytes, so writing the body fails halfway.
TEST (HttpDownloadFile, FailedWriteKeepsTheOlderFile)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  rlimit saved{};
  getrlimit (RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1;
  const auto saved_handler = signal (SIGXFSZ, SIG_IGN); // EFBIG instead of death
  ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
  Result r;
  download (server.url ("/big"), path, &r);
  setrlimit (RLIMIT_FSIZE, &saved);
  signal (SIGXFSZ, saved_handler);

  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_EQ (r.error->domain, G_IO_ERROR) << r.error->message;
  EXPECT_EQ (contents (path), "older copy");
  EXPECT_TRUE (scratch.others ("target").empty ()); // no temporary file left
  EXPECT_TRUE (fetched_reports (r.progress).empty ());
}

// The close puts the new file in place; here a folder has taken the file's name meanwhile.
TEST (HttpDownloadFile, FailedCloseIsAFailure)
{
  LocalServer server;
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  struct Sabotage
  {
    std::string path;
    bool done = false;
  } sabotage{ path };
  auto on_progress = [] (const char *message, gpointer data) {
    auto *s = static_cast<Sabotage *> (data);
    if (!s->done && g_str_has_prefix (message, "fetched "))
      {
        s->done = true;
        g_unlink (s->path.c_str ());
        g_mkdir (s->path.c_str (), 0700);
        g_file_set_contents ((s->path + "/keep").c_str (), "", 0, nullptr);
      }
  };
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (http_download_file (server.url ("/big").c_str (), path.c_str (), on_progress,
                                    &sabotage, &error));
  EXPECT_NE (error, nullptr);
  EXPECT_TRUE (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE (scratch.others ("target").empty ()); // no temporary file left
}

// A staging file left by a killed run is removed; one that a live run holds locked is not, nor
// anything that merely looks like one.
TEST (HttpDownloadFile, RemovesOnlyAbandonedStagingFiles)
{
  LocalServer server;
  Scratch scratch;
  const char *const kept[] = {
    ".target.kiv-part-Live01",  // locked below, as its writer would
    "target.kiv-part-AbCdEf",   // not hidden
    ".target.kiv-part-AbCdEfG", // seven random characters
    ".goutputstream-AbCdEf",
  };
  for (const char *name : kept)
    put (scratch.path (name), "kept");
  put (scratch.path (".target.kiv-part-AbCdEf"), "abandoned");
  put (scratch.path (".other.kiv-part-123456"), "abandoned by another download");
  const int live = open (scratch.path (kept[0]).c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ (flock (live, LOCK_EX), 0);

  Result r;
  download (server.url ("/big"), scratch.path ("target"), &r);
  close (live);
  EXPECT_TRUE (r.ok);
  auto left = scratch.others ("target");
  std::sort (left.begin (), left.end ());
  std::vector<std::string> want (std::begin (kept), std::end (kept));
  std::sort (want.begin (), want.end ());
  EXPECT_EQ (left, want);
}

// Another download to the same file while this one is writing: each puts a whole body in place,
// and the one that finishes last wins.
TEST (HttpDownloadFile, TwoDownloadsToOneFileBothSucceed)
{
  LocalServer server;
  Scratch scratch;
  struct Second
  {
    std::string url, path;
    bool started = false, ok = false;
  } second{ server.url ("/empty"), scratch.path ("target") };
  auto on_progress = [] (const char *message, gpointer data) {
    auto *s = static_cast<Second *> (data);
    if (!s->started && g_str_has_prefix (message, "fetched "))
      {
        s->started = true;
        s->ok = http_download_file (s->url.c_str (), s->path.c_str (), nullptr, nullptr, nullptr);
      }
  };
  EXPECT_TRUE (http_download_file (server.url ("/big").c_str (), second.path.c_str (), on_progress,
                                   &second, nullptr));
  EXPECT_TRUE (second.ok);
  EXPECT_TRUE (contents (second.path) == big_body ());
  EXPECT_TRUE (scratch.others ("target").empty ());
}

// The body is private while it is written; once in place it has the permission bits of the file
// it replaced, or those the umask gives a new file.
TEST (HttpDownloadFile, KeepsThePermissionBitsOfTheFileItReplaces)
{
  LocalServer server;
  const struct
  {
    int older_mode; // -1: no older file
    mode_t umask;
    unsigned want;
  } cases[] = { { 0604, 022, 0604 }, { 0640, 077, 0640 }, { -1, 022, 0644 }, { -1, 027, 0640 } };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.older_mode);
      Scratch scratch;
      const auto path = scratch.path ("target");
      if (c.older_mode >= 0)
        {
          put (path, "older copy");
          g_chmod (path.c_str (), c.older_mode);
        }
      // While the body is written, the only other file in the folder is the staging file.
      struct Watch
      {
        const Scratch &scratch;
        std::vector<unsigned> modes;
      } watch{ scratch, {} };
      auto on_progress = [] (const char *, gpointer data) {
        auto *w = static_cast<Watch *> (data);
        struct stat st;
        for (const auto &name : w->scratch.others ("target"))
          if (stat (w->scratch.path (name.c_str ()).c_str (), &st) == 0)
            w->modes.push_back (st.st_mode & 07777);
      };
      const mode_t saved = umask (c.umask);
      EXPECT_TRUE (http_download_file (server.url ("/big").c_str (), path.c_str (), on_progress,
                                       &watch, nullptr));
      umask (saved);
      struct stat st;
      ASSERT_EQ (stat (path.c_str (), &st), 0);
      EXPECT_EQ (st.st_mode & 07777, c.want);
      EXPECT_FALSE (watch.modes.empty ());
      EXPECT_EQ (watch.modes, std::vector<unsigned> (watch.modes.size (), 0600u));
    }
}
