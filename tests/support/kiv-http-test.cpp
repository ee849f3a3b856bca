// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 The kiv authors
#include "kiv-http-test.h"

#include <csignal>
#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include "generated-config.h"

namespace
{
const bool direct_connections = g_setenv ("GIO_USE_PROXY_RESOLVER", "dummy", TRUE);

// A socket of the given type bound to 127.0.0.1:port (0 for a free one); -1 when it cannot be.
int bind_loopback (int type, guint16 port, guint16 *out_port)
{
  const int fd = socket (AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  address.sin_port = htons (port);
  socklen_t length = sizeof address;
  if (fd < 0 || bind (fd, reinterpret_cast<sockaddr *> (&address), length) != 0
      || getsockname (fd, reinterpret_cast<sockaddr *> (&address), &length) != 0)
    {
      g_printerr ("kiv-http-test: cannot bind to 127.0.0.1:%u: %s\n", port, g_strerror (errno));
      if (fd >= 0)
        close (fd);
      return -1;
    }
  *out_port = ntohs (address.sin_port);
  return fd;
}
} // namespace

Scratch::Scratch () : dir_ (g_dir_make_tmp ("kiv-http-test.XXXXXX", nullptr)) {}

Scratch::~Scratch ()
{
  std::error_code ignored;
  std::filesystem::remove_all (dir_, ignored);
  g_free (dir_);
}

std::string Scratch::path (const char *name) const
{
  return std::string (dir_) + "/" + name;
}

std::vector<std::string> Scratch::others (std::string_view keep) const
{
  std::vector<std::string> found;
  g_autoptr (GDir) dir = g_dir_open (dir_, 0, nullptr);
  while (const char *name = dir != nullptr ? g_dir_read_name (dir) : nullptr)
    if (name != keep)
      found.emplace_back (name);
  return found;
}

std::string contents (const std::string &path)
{
  g_autofree char *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
    return "(unreadable)";
  return std::string (text, length);
}

bool put (const std::string &path, std::string_view text)
{
  return g_file_set_contents (path.c_str (), text.data (), gssize (text.size ()), nullptr);
}

void record (const char *message, gpointer user_data)
{
  static_cast<std::vector<std::string> *> (user_data)->emplace_back (message);
}

void record_timed (const char *message, gpointer user_data)
{
  auto *progress = static_cast<TimedProgress *> (user_data);
  progress->messages.emplace_back (message);
  progress->times.push_back (g_get_monotonic_time ());
}

std::string reports_not_streamed (const TimedProgress &progress, gint64 end, int pause_ms)
{
  std::size_t first = 0;
  while (first < progress.messages.size () && !progress.messages[first].starts_with ("fetched "))
    first++;
  if (first == progress.messages.size ())
    return "no \"fetched\" report";
  const gint64 before_end = (end - progress.times[first]) / 1000;
  if (before_end < pause_ms * 3 / 4)
    return "the first report came only " + std::to_string (before_end) + " ms before the end";
  return {};
}

std::vector<std::string> fetched_reports (const std::vector<std::string> &progress)
{
  std::vector<std::string> found;
  for (const auto &message : progress)
    if (message.starts_with ("fetched "))
      found.push_back (message);
  return found;
}

const char *const self_signed_pem = R"(-----BEGIN CERTIFICATE-----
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

const char *const other_authority_pem = R"(-----BEGIN CERTIFICATE-----
MIIBnzCCAUWgAwIBAgIUa56dbLWGD2joQOPbSxQRAYrBboUwCgYIKoZIzj0EAwIw
HDEaMBgGA1UEAwwRYW5vdGhlciBhdXRob3JpdHkwIBcNMjYxMjA4MDgzMTQxWhgP
MjEyNjExMTQwODMxNDFaMBwxGjAYBgNVBAMMEWFub3RoZXIgYXV0aG9yaXR5MFkw
EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEzkqXUOsyjKM7209308CgdlSopYE7iGyM
C3xsn8swTGLRuXKYpn4L5bQYhVgO4qBXyt8gLDpP8osxWvm+y3i5yKNjMGEwHQYD
VR0OBBYEFCjgIciKy/YYBpQf1mn6HaIcK+mMMB8GA1UdIwQYMBaAFCjgIciKy/YY
BpQf1mn6HaIcK+mMMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgIEMAoG
CCqGSM49BAMCA0gAMEUCIDEJA9sFHH7aqyx7pmBgxcThUOC4/AEGtWeGuKhOVWoL
AiEA+mLNU0zINsaRZ69we2WKanprbLHdd/kdcXtHErh1F9g=
-----END CERTIFICATE-----
)";

TrustingSelfSigned::TrustingSelfSigned ()
{
  const auto pem = scratch_.path ("self-signed.pem");
  put (pem, self_signed_pem);
  g_autoptr (GTlsDatabase) database = g_tls_file_database_new (pem.c_str (), nullptr);
  g_tls_backend_set_default_database (g_tls_backend_get_default (), database);
}

TrustingSelfSigned::~TrustingSelfSigned ()
{
  g_tls_backend_set_default_database (g_tls_backend_get_default (), nullptr);
}

RawServer::RawServer (std::string reply, bool keep_open)
    : reply_ (std::move (reply)), keep_open_ (keep_open)
{
  start ();
}

RawServer::RawServer (NeverAnswer) : answers_ (false)
{
  start ();
}

void RawServer::start ()
{
  fd_ = bind_loopback (SOCK_STREAM, 0, &port_);
  if (fd_ < 0 || listen (fd_, 8) != 0)
    {
      g_printerr ("kiv-http-test: the raw server cannot listen on loopback\n");
      port_ = 0;
      return;
    }
  thread_ = std::thread ([this] { serve (); });
}

RawServer::~RawServer ()
{
  if (fd_ < 0)
    return;
  shutdown (fd_, SHUT_RDWR); // wakes the accept
  if (thread_.joinable ())
    thread_.join ();
  close (fd_);
  for (const int client : held_)
    close (client);
}

std::string RawServer::url () const
{
  return "http://127.0.0.1:" + std::to_string (port_) + "/file";
}

void RawServer::serve ()
{
  for (int client; (client = accept (fd_, nullptr, nullptr)) >= 0;)
    {
      connections_++;
      if (!answers_)
        {
          held_.push_back (client);
          continue;
        }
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
      if (keep_open_)
        held_.push_back (client);
      else
        close (client);
    }
}

StalledPort::StalledPort ()
{
  // A backlog of 1 leaves room for two connections on Linux; with 0 the kernel would take the
  // first for a SYN flood and say so in its log.
  listener_ = bind_loopback (SOCK_STREAM, 0, &port_);
  if (listener_ < 0 || listen (listener_, 1) != 0)
    {
      port_ = 0;
      return;
    }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  address.sin_port = htons (port_);
  // For a listener the kernel reports the queue's length as tcpi_unacked and its limit as
  // tcpi_sacked; it drops SYNs once the length exceeds the limit. Each connect here completes at
  // once, since the queue has room for it.
  for (int i = 0; i < 16; i++)
    {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (getsockopt (listener_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        break;
      if (info.tcpi_unacked > info.tcpi_sacked)
        return;
      const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || connect (fd, reinterpret_cast<sockaddr *> (&address), sizeof address) != 0)
        {
          if (fd >= 0)
            close (fd);
          break;
        }
      queued_.push_back (fd);
    }
  g_printerr ("kiv-http-test: cannot fill the queue of a listener on loopback\n");
  port_ = 0;
}

StalledPort::~StalledPort ()
{
  for (const int fd : queued_)
    close (fd);
  if (listener_ >= 0)
    close (listener_);
}

std::string StalledPort::url () const
{
  return "http://127.0.0.1:" + std::to_string (port_) + "/file";
}

SilentNameServer::SilentNameServer ()
{
  guint16 port = 0;
  fd_ = bind_loopback (SOCK_DGRAM, 53, &port);
  if (fd_ < 0)
    return;
  thread_ = std::thread ([this] {
    char query[512];
    while (recv (fd_, query, sizeof query, 0) > 0)
      queries_++;
  });
}

SilentNameServer::~SilentNameServer ()
{
  if (fd_ < 0)
    return;
  shutdown (fd_, SHUT_RDWR); // wakes the recv, though the socket has no peer
  thread_.join ();
  close (fd_);
}

std::string generated_config (int mib)
{
  std::string text;
  for (guint64 n = 0; n < guint64 (mib) * generated_lines_per_mib; n++)
    text += generated_config_line (n);
  return text;
}

ServerProcess::~ServerProcess ()
{
  if (process_ == nullptr)
    return;
  g_subprocess_send_signal (process_, SIGTERM);
  g_subprocess_wait (process_, nullptr, nullptr);
  g_object_unref (process_);
}

bool ServerProcess::spawn (const std::vector<std::string> &argv)
{
  g_autoptr (GPtrArray) args = g_ptr_array_new ();
  for (const auto &arg : argv)
    g_ptr_array_add (args, const_cast<char *> (arg.c_str ()));
  g_ptr_array_add (args, nullptr);
  process_ = g_subprocess_newv (reinterpret_cast<const char *const *> (args->pdata),
                                G_SUBPROCESS_FLAGS_STDERR_SILENCE, nullptr);
  return process_ != nullptr;
}

// Waits five seconds at most for ready to give a port.
template <typename Ready> guint wait_for_port (const std::vector<std::string> &argv, Ready ready)
{
  guint port = 0;
  for (int i = 0; i < 500 && port == 0; i++, g_usleep (10000))
    port = ready ();
  if (port == 0)
    {
      std::string command;
      for (const auto &arg : argv)
        command += arg + " ";
      g_printerr ("kiv-http-test: did not start: %s\n", command.c_str ());
    }
  return port;
}

bool ServerProcess::start (std::vector<std::string> argv, const std::string &ready_file)
{
  for (const char *arg : { "--port", "0", "--ready-file" })
    argv.emplace_back (arg);
  argv.push_back (ready_file);
  if (spawn (argv))
    port_ = wait_for_port (argv, [&] {
      g_autofree char *text = nullptr;
      return g_file_get_contents (ready_file.c_str (), &text, nullptr, nullptr)
                 ? guint (g_ascii_strtoull (text, nullptr, 10))
                 : 0u;
    });
  return port_ != 0;
}

bool ServerProcess::start_on_port (const std::vector<std::string> &argv, guint16 port)
{
  if (spawn (argv))
    port_ = wait_for_port (argv, [&] {
      const int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
      address.sin_port = htons (port);
      const bool up
          = fd >= 0 && connect (fd, reinterpret_cast<sockaddr *> (&address), sizeof address) == 0;
      if (fd >= 0)
        close (fd);
      return up ? guint (port) : 0u;
    });
  return port_ != 0;
}

guint16 free_loopback_port ()
{
  guint16 port = 0;
  const int fd = bind_loopback (SOCK_STREAM, 0, &port);
  if (fd >= 0)
    close (fd);
  return port;
}

ConfigServer::ConfigServer (const char *mode, std::string_view file_text, Scheme scheme,
                            const std::vector<std::string> &options)
    : scheme_ (scheme == Scheme::https ? "https" : "http")
{
  const auto file = scratch_.path ("served");
  const auto pem = scratch_.path ("server.pem");
  put (file, file_text);
  std::vector<std::string> argv
      = { KIV_SERVER_PATH, "--bomb-mib", "64", "--mode", mode, "--file", file };
  if (scheme == Scheme::http)
    argv.emplace_back ("--plain");
  else
    {
      put (pem, self_signed_pem);
      argv.insert (argv.end (), { "--cert", pem, "--key", pem });
    }
  argv.insert (argv.end (), options.begin (), options.end ());
  process_.start (argv, scratch_.path ("ready"));
}

std::string ConfigServer::url (std::string_view path) const
{
  return scheme_ + "://127.0.0.1:" + std::to_string (process_.port ()) + std::string (path);
}

OldTlsServer::OldTlsServer (std::string_view file_text, Version version)
{
  const auto file = scratch_.path ("served");
  const auto pem = scratch_.path ("server.pem");
  put (file, file_text);
  put (pem, self_signed_pem);
  std::vector<std::string> argv
      = { "python3", KIV_OLD_TLS_SERVER_PATH, "--cert", pem, "--key", pem, "--file", file };
  if (version == Version::tls1_0)
    argv.emplace_back ("--tls1.0");
  process_.start (argv, scratch_.path ("ready"));
}

std::string OldTlsServer::url () const
{
  return "https://127.0.0.1:" + std::to_string (process_.port ()) + KIV_CONFIG_PATH;
}

PythonFileServer::PythonFileServer (std::string_view file_text, int pieces, int pause_ms)
{
  const auto file = scratch_.path ("served");
  put (file, file_text);
  process_.start ({ "python3", KIV_PYTHON_FILE_SERVER_PATH, "--file", file, "--pieces",
                    std::to_string (pieces), "--pause-ms", std::to_string (pause_ms) },
                  scratch_.path ("ready"));
}

std::string PythonFileServer::url () const
{
  return "http://127.0.0.1:" + std::to_string (process_.port ()) + KIV_CONFIG_PATH;
}

NginxServer::NginxServer (std::string_view file_text)
{
  const char *nginx = "/usr/sbin/nginx";
  if (!g_file_test (nginx, G_FILE_TEST_IS_EXECUTABLE))
    return;
  const auto root = scratch_.path ("root");
  const auto served = root + KIV_CONFIG_PATH;
  g_autofree char *folder = g_path_get_dirname (served.c_str ());
  g_mkdir_with_parents (folder, 0700);
  put (served, file_text);
  const guint16 port = free_loopback_port ();
  // One process in the foreground, so that it neither switches to another user nor outlives the
  // object; every path it writes is in the scratch folder.
  const auto dir = scratch_.path ("");
  std::string conf = "daemon off;\nmaster_process off;\npid " + dir + "nginx.pid;\n"
                     + "error_log stderr;\nevents { worker_connections 16; }\n"
                     + "http {\n  access_log off;\n";
  for (const char *temp : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" })
    conf += std::string ("  ") + temp + "_temp_path " + dir + temp + ";\n";
  conf += "  server {\n    listen 127.0.0.1:" + std::to_string (port) + ";\n    root " + root
          + ";\n  }\n}\n";
  put (scratch_.path ("nginx.conf"), conf);
  process_.start_on_port ({ nginx, "-e", "stderr", "-p", dir, "-c", scratch_.path ("nginx.conf") },
                          port);
}

std::string NginxServer::url () const
{
  return "http://127.0.0.1:" + std::to_string (process_.port ()) + KIV_CONFIG_PATH;
}
