#include "shell/soup_ticket_exchange.hpp"

#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include "foundation/app.hpp"

namespace korvel::shell {

using whatsapp_browser::ExchangeOptions;
using whatsapp_browser::ExchangeResponse;
using whatsapp_browser::ExchangeResult;
using whatsapp_browser::TransportFailure;

std::expected<std::shared_ptr<SoupTicketExchange>, std::string> SoupTicketExchange::create(
    ExchangeOptions options) {
  if (!g_tls_backend_supports_tls(g_tls_backend_get_default()))
    return std::unexpected(
        "the HTTP client for the WhatsApp pane has no TLS (GLib's TLS backend, glib-networking, is missing)");
  std::shared_ptr<SoupTicketExchange> exchange(new SoupTicketExchange);
  exchange->url_ = std::move(options.url);
  exchange->timeout_ms_ = static_cast<unsigned>(options.timeout_ms);
  if (!g_uri_is_valid(exchange->url_.c_str(), G_URI_FLAGS_NONE, nullptr))
    return std::unexpected("the ERP's bind address " + exchange->url_ + " is not a URI");
  if (!options.proxy) {
    // GLib's default resolver: the desktop's proxy settings (GNOME's through
    // GSettings), else the environment's proxy variables. It is made here,
    // on the main thread, because it watches the settings from the main
    // context of the thread that makes it: made on a request's worker it
    // would never see a later change.
    exchange->proxy_ = Ref<GProxyResolver>::retain(g_proxy_resolver_get_default());
  } else if (!options.proxy->empty()) {
    if (!g_uri_is_valid(options.proxy->c_str(), G_URI_FLAGS_NONE, nullptr))
      return std::unexpected("the proxy " + *options.proxy + " is not a URI");
    exchange->proxy_ =
        Ref<GProxyResolver>::adopt(g_simple_proxy_resolver_new(options.proxy->c_str(), nullptr));
  }
  if (options.ca_file) {
    ErrorSlot error;
    exchange->trusted_ =
        Ref<GTlsDatabase>::adopt(g_tls_file_database_new(options.ca_file->c_str(), error.out()));
    if (error)
      return std::unexpected("the HTTP client for the WhatsApp pane cannot read " + *options.ca_file + ": " +
                             error.message());
  }
  return exchange;
}

namespace {

struct BytesDeleter {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

// What one request collects on its worker's main context.
struct Outcome {
  bool done = false;
  // The server's final response head arrived. A status without it is a
  // proxy's answer to the tunnel request, which is not the ERP's answer.
  bool head = false;
  BytesPtr body;  // null: the transfer failed
  std::string error;
};

// A main context of the worker's own, current for as long as the request runs.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context_);
    // Sources the session left behind (idle closures of its connections)
    // run and free what they hold before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  [[nodiscard]] GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

}  // namespace

ExchangeResult SoupTicketExchange::perform(const std::string& ticket) {
  ThreadContext context;
  Ref<SoupSession> session = Ref<SoupSession>::adopt(soup_session_new());
  // No resolver: no proxy at all. Without a database of its own the session
  // uses GLib's default one, the system's trust, as the engine's network
  // process does.
  soup_session_set_proxy_resolver(session.get(), proxy_.get());
  if (trusted_) soup_session_set_tls_database(session.get(), trusted_.get());
  // The decoder would announce compressions; the ERP answers a small JSON
  // object, and the request carries only the headers the exchange names.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  // The ticket is the only credential: no server or proxy challenge is
  // answered.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);

  Ref<SoupMessage> message = Ref<SoupMessage>::adopt(soup_message_new("POST", url_.c_str()));
  if (!message) return std::unexpected(TransportFailure{"the bind address is not an HTTP URI"});
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", "*/*");
  const std::string text = nlohmann::json{{"ticket", ticket}}.dump();
  const BytesPtr request_body(g_bytes_new(text.data(), text.size()));
  soup_message_set_request_body_from_bytes(message.get(), "application/json", request_body.get());

  // The time limit covers the whole exchange: connection, request and body.
  Ref<GCancellable> cancel = Ref<GCancellable>::adopt(g_cancellable_new());
  GSource* limit = g_timeout_source_new(timeout_ms_);
  g_source_set_callback(
      limit,
      +[](gpointer cancellable) noexcept {
        g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(cancel.get()), g_object_unref);
  g_source_attach(limit, context.get());

  Outcome outcome;
  const gulong head_handler = g_signal_connect(
      message.get(), "got-headers",
      G_CALLBACK(+[](SoupMessage*, gpointer data) noexcept { static_cast<Outcome*>(data)->head = true; }),
      &outcome);
  soup_session_send_and_read_async(
      session.get(), message.get(), G_PRIORITY_DEFAULT, cancel.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        auto& outcome = *static_cast<Outcome*>(data);
        ErrorSlot error;
        GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, error.out());
        if (bytes != nullptr)
          outcome.body.reset(bytes);
        else
          outcome.error = error ? error.message() : "no answer";
        outcome.done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(context.get(), TRUE);
  // The session may keep the message a little longer; the outcome it points
  // to ends with this call.
  g_signal_handler_disconnect(message.get(), head_handler);
  g_source_destroy(limit);
  g_source_unref(limit);

  const unsigned status = soup_message_get_status(message.get());
  if (!outcome.head)
    return std::unexpected(TransportFailure{
        outcome.error.empty() ? "the proxy answered " + std::to_string(status) : std::move(outcome.error)});
  if (outcome.body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(outcome.body.get(), &size));
    return ExchangeResponse{.status = status, .body = std::string(data == nullptr ? "" : data, size)};
  }
  // The whole response head arrived and the body broke off.
  return ExchangeResponse{.status = status, .body = std::nullopt};
}

Task<ExchangeResult> SoupTicketExchange::post(AppRef app, std::string ticket) {
  // The request blocks its thread for up to the time limit, so it runs on a
  // blocking worker and the task thread is free meanwhile.
  // The job and its task are named objects (see Task in foundation/runtime.hpp).
  auto job = [self = shared_from_this(), ticket = std::move(ticket)] { return self->perform(ticket); };
  Task<ExchangeResult> transfer = app.get().runtime.blocking(std::move(job));
  ExchangeResult result = co_await std::move(transfer);
  co_return result;
}

}  // namespace korvel::shell
