// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 The kiv authors
// http_download_file against servers on loopback: the bundled configuration server, run as a
// process of its own, for what a server sends (and for the hostile servers it can play), and a raw
// socket for answers no server library would send. The test itself never loads an HTTP library,
// so it runs against the download built with either libsoup, with the same expectations.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

#include "net-private.h"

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

// HTTP statuses the servers here answer with.
constexpr int status_partial_content = 206;
constexpr int status_found = 302;
constexpr int status_not_modified = 304;
constexpr int status_not_found = 404;
constexpr int status_not_acceptable = 406;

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
  TrustingSelfSigned ()
  {
    const auto pem = scratch_.path ("self-signed.pem");
    g_file_set_contents (pem.c_str (), self_signed_pem, -1, nullptr);
    g_autoptr (GTlsDatabase) database = g_tls_file_database_new (pem.c_str (), nullptr);
    g_tls_backend_set_default_database (g_tls_backend_get_default (), database);
  }
  ~TrustingSelfSigned ()
  {
    g_tls_backend_set_default_database (g_tls_backend_get_default (), nullptr);
  }

private:
  Scratch scratch_;
};

enum class Scheme
{
  http,
  https // with self_signed_pem as the server's certificate
};

// The bundled configuration server in one of its modes, on a free port of 127.0.0.1, serving
// file_text at /gfx/kiv-config.cfg.
class ConfigServer
{
public:
  ConfigServer (const char *mode, std::string_view file_text, Scheme scheme = Scheme::http)
      : scheme_ (scheme == Scheme::https ? "https" : "http")
  {
    const auto file = scratch_.path ("served");
    const auto ready = scratch_.path ("ready");
    const auto pem = scratch_.path ("server.pem");
    g_file_set_contents (file.c_str (), file_text.data (), gssize (file_text.size ()), nullptr);
    g_autoptr (GPtrArray) argv = g_ptr_array_new ();
    for (const char *arg : { KIV_SERVER_PATH, "--port", "0", "--bomb-mib", "64", "--mode", mode,
                             "--file", file.c_str (), "--ready-file", ready.c_str () })
      g_ptr_array_add (argv, const_cast<char *> (arg));
    if (scheme == Scheme::http)
      g_ptr_array_add (argv, const_cast<char *> ("--plain"));
    else
      {
        g_file_set_contents (pem.c_str (), self_signed_pem, -1, nullptr);
        for (const char *arg : { "--cert", pem.c_str (), "--key", pem.c_str () })
          g_ptr_array_add (argv, const_cast<char *> (arg));
      }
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
  }

  ~ConfigServer ()
  {
    if (process_ == nullptr)
      return;
    g_subprocess_send_signal (process_, SIGTERM);
    g_subprocess_wait (process_, nullptr, nullptr);
    g_object_unref (process_);
  }

  std::string url (std::string_view path = "/gfx/kiv-config.cfg") const
  {
    return scheme_ + "://127.0.0.1:" + std::to_string (port_) + std::string (path);
  }

private:
  Scratch scratch_;
  const std::string scheme_;
  GSubprocess *process_ = nullptr;
  guint port_ = 0;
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
  ConfigServer server ("normal", served_text);
  ConfigServer loop ("redirect-loop", served_text);
  RawServer cut_short (cut_short_reply);
  RawServer cut_short_kept_alive ("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  RawServer chunk_cut_inside ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n5\r\nhello\r\n10\r\nabc");
  RawServer chunk_size_cut ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                            "Connection: close\r\n\r\n5\r\nhello\r\n1");
  RawServer headers_cut ("HTTP/1.1 200 OK\r\nContent-Le");
  RawServer no_answer ("");
  // Whole, but in the chunked transfer coding, which the request either excludes or whose end
  // the HTTP library does not check.
  RawServer chunked ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  // Redirects that cannot be followed: the redirect is the answer, or malformed.
  RawServer to_nowhere ("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
  RawServer to_ftp ("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/f\r\n"
                    "Content-Length: 0\r\n\r\n");
  RawServer to_no_url ("HTTP/1.1 302 Found\r\nLocation: http://[::1\r\nContent-Length: 0\r\n\r\n");

  const struct
  {
    std::string url;
    int code;
    const char *message; // what the message must hold, if anything in particular
  } cases[] = {
    { server.url ("/missing"), status_not_found, "Not Found" },               // the reason phrase
    { "http://kiv-download-test.invalid/file", http_error_cant_resolve, "" }, // stays on the host
    { "http://127.0.0.1:1/file", http_error_cant_connect, "" },
    { loop.url (), http_error_too_many_redirects, "" },
    // libsoup takes the end of a closing connection for the end of the body: 10 of 100 bytes
    { cut_short.url (), http_error_io, "cut short" },
    // the same on a connection that could stay open, which libsoup itself sees as cut short
    { cut_short_kept_alive.url (), http_error_io, "" },
    { chunk_cut_inside.url (), http_error_io, "" }, // inside the data of a chunk
    { chunk_size_cut.url (), http_error_io, "" },   // inside the size line of a chunk
    { chunked.url (), http_error_io, "whether the body is whole" },
    { headers_cut.url (), http_error_malformed, "" },
    { no_answer.url (), http_error_malformed, "" },
    { to_nowhere.url (), status_found, "" },
    { to_ftp.url (), status_found, "" },
    { to_no_url.url (), http_error_malformed, "" },
  };
  for (const auto &c : cases)
    expect_refused (c.url, c.code, c.message);
}

// Answers that are not the whole file as the server has it, from the bundled server's hostile
// modes; none may replace the older file.
TEST (HttpDownloadFile, RefusesWhatIsNotTheWholeFile)
{
  RawServer not_modified ("HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n");
  expect_refused (not_modified.url (), status_not_modified, "Not Modified"); // no body awaited

  const struct
  {
    const char *mode;
    int code;
    const char *message;
  } cases[] = {
    { "chunked-cut", http_error_io, "" }, // no zero-length chunk: its end is not known
    { "gzip-cut", status_not_acceptable, "gzip" },
    { "gzip-bomb", status_not_acceptable, "gzip" }, // 64 KiB that would make 64 MiB
    { "two-lengths", http_error_malformed, "Content-Length" },
    { "negative-length", http_error_malformed, "-5" },
    { "partial", status_partial_content, "Partial" },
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
  TrustingSelfSigned trust;
  expect_stored (ConfigServer ("hop", big_body (), Scheme::https).url (), big_body ());
  // The message names the refused URL, on the server's cleartext port.
  expect_refused (ConfigServer ("to-http", served_text, Scheme::https).url (), status_found,
                  "from https to http://127.0.0.1:");
  expect_refused (ConfigServer ("tls-cut", served_text, Scheme::https).url (),
                  http_error_tls_failed, "");
  expect_stored (ConfigServer ("until-close", served_text, Scheme::https).url (), served_text);
}

TEST (HttpDownloadFile, RefusesAnUntrustedCertificate)
{
  if (!g_tls_backend_supports_tls (g_tls_backend_get_default ()))
    GTEST_SKIP () << "no TLS backend (glib-networking)";
  ConfigServer server ("normal", served_text, Scheme::https);
  Scratch scratch;

  Result r;
  download (server.url (), scratch.path ("target"), &r);
  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_EQ (r.error->domain, http_domain ());
  EXPECT_EQ (r.error->code, http_error_tls_failed) << r.error->message;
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
      EXPECT_EQ (r.error->code, http_error_malformed);
      EXPECT_TRUE (scratch.others ("").empty ());
    }

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (http_download_file (nullptr, "/nonexistent/x", nullptr, nullptr, &error));
  EXPECT_NE (error, nullptr);
  EXPECT_FALSE (http_download_file ("http://127.0.0.1:1/", nullptr, nullptr, nullptr, nullptr));
}

TEST (HttpDownloadFile, StoresABodyOfSeveralChunks)
{
  ConfigServer server ("normal", big_body ());
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  Result r;
  download (server.url (), path, &r);
  ASSERT_TRUE (r.ok) << r.error->message;
  EXPECT_EQ (contents (path), big_body ());
  EXPECT_TRUE (scratch.others ("target").empty ());

  ASSERT_GE (r.progress.size (), 4u);
  EXPECT_EQ (r.progress[0], "fetching " + server.url ());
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
  ConfigServer server ("normal", "");
  Scratch scratch;
  const auto path = scratch.path ("target");
  put (path, "older copy");

  Result r;
  download (server.url (), path, &r);
  EXPECT_TRUE (r.ok);
  EXPECT_EQ (contents (path), "");
  EXPECT_EQ (r.progress,
             (std::vector<std::string>{ "fetching " + server.url (), "saving to " + path }));
}

TEST (HttpDownloadFile, WorksWithoutProgressOrError)
{
  ConfigServer server ("normal", big_body ());
  Scratch scratch;
  const auto path = scratch.path ("target");
  EXPECT_TRUE (
      http_download_file (server.url ().c_str (), path.c_str (), nullptr, nullptr, nullptr));
  EXPECT_EQ (contents (path), big_body ());
  EXPECT_FALSE (http_download_file (server.url ("/missing").c_str (), path.c_str (), nullptr,
                                    nullptr, nullptr));
  EXPECT_EQ (contents (path), big_body ());
}

TEST (HttpDownloadFile, MissingFolderFailsAfterTheAnswer)
{
  ConfigServer server ("normal", big_body ());
  Scratch scratch;
  const auto path = scratch.path ("no-such-folder/target");

  Result r;
  download (server.url (), path, &r);
  EXPECT_FALSE (r.ok);
  ASSERT_NE (r.error, nullptr);
  EXPECT_TRUE (g_error_matches (r.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << r.error->message;
  EXPECT_EQ (r.progress,
             (std::vector<std::string>{ "fetching " + server.url (), "saving to " + path }));
}

// The process may write no file larger than a few bytes, so writing the body fails halfway.
TEST (HttpDownloadFile, FailedWriteKeepsTheOlderFile)
{
  ConfigServer server ("normal", big_body ());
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
  download (server.url (), path, &r);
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
  ConfigServer server ("normal", big_body ());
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
  EXPECT_FALSE (
      http_download_file (server.url ().c_str (), path.c_str (), on_progress, &sabotage, &error));
  EXPECT_NE (error, nullptr);
  EXPECT_TRUE (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR));
  EXPECT_TRUE (scratch.others ("target").empty ()); // no temporary file left
}

// A staging file left by a killed run is removed; one that a live run holds locked is not, nor
// anything that merely looks like one.
TEST (HttpDownloadFile, RemovesOnlyAbandonedStagingFiles)
{
  ConfigServer server ("normal", big_body ());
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
  download (server.url (), scratch.path ("target"), &r);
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
  ConfigServer server ("normal", big_body ());
  ConfigServer empty ("normal", "");
  Scratch scratch;
  struct Second
  {
    std::string url, path;
    bool started = false, ok = false;
  } second{ empty.url (), scratch.path ("target") };
  auto on_progress = [] (const char *message, gpointer data) {
    auto *s = static_cast<Second *> (data);
    if (!s->started && g_str_has_prefix (message, "fetched "))
      {
        s->started = true;
        s->ok = http_download_file (s->url.c_str (), s->path.c_str (), nullptr, nullptr, nullptr);
      }
  };
  EXPECT_TRUE (http_download_file (server.url ().c_str (), second.path.c_str (), on_progress,
                                   &second, nullptr));
  EXPECT_TRUE (second.ok);
  EXPECT_TRUE (contents (second.path) == big_body ());
  EXPECT_TRUE (scratch.others ("target").empty ());
}

// The body is private while it is written; once in place it has the permission bits of the file
// it replaced, or those the umask gives a new file.
TEST (HttpDownloadFile, KeepsThePermissionBitsOfTheFileItReplaces)
{
  ConfigServer server ("normal", big_body ());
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
      EXPECT_TRUE (
          http_download_file (server.url ().c_str (), path.c_str (), on_progress, &watch, nullptr));
      umask (saved);
      struct stat st;
      ASSERT_EQ (stat (path.c_str (), &st), 0);
      EXPECT_EQ (st.st_mode & 07777, c.want);
      EXPECT_FALSE (watch.modes.empty ());
      EXPECT_EQ (watch.modes, std::vector<unsigned> (watch.modes.size (), 0600u));
    }
}
