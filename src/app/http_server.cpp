#include "app/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace veltora {
namespace {

// A longer target is no URL of these pages.
constexpr std::size_t kMaxTarget = 2048;
constexpr std::size_t kMaxBody = 1024;
constexpr int kTimeoutSeconds = 5;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

struct THttpServer::TImpl {
  httplib::Server Server;
};

THttpServer::THttpServer(THttpOptions options) : FOptions(std::move(options)), FImpl(std::make_unique<TImpl>()) {
  httplib::Server& s = FImpl->Server;
  const int workers = std::max(1, FOptions.Workers);
  s.new_task_queue = [workers] { return new httplib::ThreadPool(static_cast<std::size_t>(workers)); };
  s.set_read_timeout(kTimeoutSeconds, 0);
  s.set_write_timeout(kTimeoutSeconds, 0);
  // A kept-alive connection holds a worker while it idles: with a few
  // workers and browsers that poll, one request per connection keeps
  // every worker free for the next request.
  s.set_keep_alive_max_count(1);
  s.set_payload_max_length(kMaxBody);
  s.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"X-Frame-Options", "DENY"},
                         {"Cross-Origin-Resource-Policy", "same-origin"}});
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.target.size() > kMaxTarget) {
      res.status = 414;
      res.set_content("URL too long\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req.get_header_value("Host"))) {
      res.status = 421;
      res.set_content("this server does not answer for that host name\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("internal error\n", "text/plain; charset=utf-8");
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
  });
}

THttpServer::~THttpServer() = default;

void THttpServer::Get(const std::string& pattern, THttpHandler handler) {
  FImpl->Server.Get(pattern, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    THttpRequest r;
    r.Path = req.path;
    r.Head = req.method == "HEAD";
    for (std::size_t i = 1; i < req.matches.size(); ++i) r.Matches.push_back(req.matches[i].str());
    for (const auto& [k, v] : req.params) r.Params[k] = v;
    THttpReply reply;
    handler(r, reply);
    res.status = reply.Status;
    for (const auto& [k, v] : reply.Headers) res.set_header(k, v);
    if (reply.NoStore) res.set_header("Cache-Control", "no-store");
    if (reply.Stream) {
      auto stream = std::move(reply.Stream);
      res.set_chunked_content_provider(reply.ContentType, [stream](std::size_t, httplib::DataSink& sink) {
        stream([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
        sink.done();
        return true;
      });
    } else {
      res.set_content(reply.Body, reply.ContentType);
    }
  });
}

bool THttpServer::Bind(std::string* error) {
  httplib::Server& s = FImpl->Server;
  if (FOptions.Port == 0) {
    const int port = s.bind_to_any_port(FOptions.Host);
    if (port > 0) FPort = port;
  } else if (s.bind_to_port(FOptions.Host, FOptions.Port)) {
    FPort = FOptions.Port;
  }
  if (FPort <= 0) {
    if (error) *error = "cannot listen on " + FOptions.Host + ":" + std::to_string(FOptions.Port);
    return false;
  }
  return true;
}

void THttpServer::Run() { FImpl->Server.listen_after_bind(); }

void THttpServer::Stop() { FImpl->Server.stop(); }

bool THttpServer::HostAllowed(const std::string& header) const {
  const std::string host = Lower(header);
  const std::string port = ":" + std::to_string(FPort);
  const bool v6 = FOptions.Host.find(':') != std::string::npos;
  std::vector<std::string> allowed = {(v6 ? "[" + FOptions.Host + "]" : FOptions.Host) + port, "localhost" + port,
                                      "127.0.0.1" + port, "[::1]" + port};
  for (const std::string& name : FOptions.AllowHosts) {
    allowed.push_back(Lower(name));
    if (name.find(':') == std::string::npos) allowed.push_back(Lower(name) + port);
  }
  return std::find(allowed.begin(), allowed.end(), host) != allowed.end();
}

}  // namespace veltora
