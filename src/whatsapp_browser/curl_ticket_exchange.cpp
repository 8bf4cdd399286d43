#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "foundation/app.hpp"
#include "foundation/test_proxy.hpp"
#include "whatsapp_browser/ticket_exchange.hpp"

namespace korvel::whatsapp_browser {

CurlExchangeOptions CurlExchangeOptions::for_erp() {
  CurlExchangeOptions options;
  options.url = std::string(config::erp_origin) + std::string(bind_path);
  if constexpr (config::test_fixtures) {
    // The fixture ERP host exists only behind the loopback proxy, and its
    // certificate is signed by the fixture CA alone.
    options.proxy = test_proxy::address();
    options.ca_file = std::string(config::test_ca_file);
  }
  return options;
}

struct CurlTicketExchange::Handles {
  CURL* request_template = nullptr;
  curl_slist* headers = nullptr;
  ~Handles() {
    if (request_template != nullptr) curl_easy_cleanup(request_template);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

namespace {

struct EasyHandle {
  CURL* handle;
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

// What one transfer collects while it runs.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool head_complete = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  try {
    transfer->body.append(data, size * count);
  } catch (...) {
    return 0;  // libcurl ends the transfer with a write error
  }
  return size * count;
}

// Marks the moment the final response head is complete: the blank line that
// ends the headers of a response whose status is not informational.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    transfer->head_complete = status >= 200;
  }
  return size * count;
}

// Stops at the first option libcurl refuses.
class Setup {
 public:
  explicit Setup(CURL* handle) : handle_(handle) {}
  template <class V>
  Setup& set(CURLoption option, V value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  [[nodiscard]] CURLcode result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

std::expected<std::shared_ptr<CurlTicketExchange>, std::string> CurlTicketExchange::create(
    CurlExchangeOptions options) {
  auto handles = std::make_unique<Handles>();
  handles->request_template = curl_easy_init();
  if (handles->request_template == nullptr)
    return std::unexpected(
        "the HTTP client for the WhatsApp pane could not be created (curl_easy_init failed)");

  // curl sends no User-Agent, cookie or authorization header unless told to;
  // it would add "Expect: 100-continue" to larger bodies and wait for the
  // server's go-ahead, so that header is switched off as well.
  for (const char* header : {"Content-Type: application/json", "Accept: */*", "Expect:"}) {
    curl_slist* more = curl_slist_append(handles->headers, header);
    if (more == nullptr)
      return std::unexpected("the HTTP client for the WhatsApp pane could not be configured");
    handles->headers = more;
  }

  Setup setup(handles->request_template);
  setup.set(CURLOPT_URL, options.url.c_str())
      .set(CURLOPT_POST, 1L)
      .set(CURLOPT_HTTPHEADER, handles->headers)
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_TIMEOUT_MS, options.timeout_ms)
      .set(CURLOPT_NOSIGNAL, 1L)  // timeouts must not use signals in a threaded program
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the server's
  if (options.proxy) setup.set(CURLOPT_PROXY, options.proxy->c_str());
  if (options.ca_file) {
    setup.set(CURLOPT_CAINFO, options.ca_file->c_str());
    setup.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (setup.result() != CURLE_OK)
    return std::unexpected(std::string("the HTTP client for the WhatsApp pane could not be configured: ") +
                           curl_easy_strerror(setup.result()));

  return std::shared_ptr<CurlTicketExchange>(new CurlTicketExchange(std::move(handles)));
}

CurlTicketExchange::CurlTicketExchange(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

CurlTicketExchange::~CurlTicketExchange() = default;

ExchangeResult CurlTicketExchange::perform(const std::string& ticket) {
  EasyHandle request{nullptr};
  {
    std::lock_guard lock(template_mutex_);
    request.handle = curl_easy_duphandle(handles_->request_template);
  }
  if (request.handle == nullptr) return std::unexpected(TransportFailure{"curl_easy_duphandle failed"});

  Transfer transfer{.handle = request.handle};
  const std::string body = nlohmann::json{{"ticket", ticket}}.dump();
  char error_text[CURL_ERROR_SIZE] = {};
  Setup setup(request.handle);
  setup.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()))
      .set(CURLOPT_COPYPOSTFIELDS, body.c_str())
      .set(CURLOPT_WRITEFUNCTION, &on_body)
      .set(CURLOPT_WRITEDATA, &transfer)
      .set(CURLOPT_HEADERFUNCTION, &on_header)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_ERRORBUFFER, error_text);
  if (setup.result() != CURLE_OK)
    return std::unexpected(TransportFailure{curl_easy_strerror(setup.result())});

  const CURLcode outcome = curl_easy_perform(request.handle);
  long status = 0;
  curl_easy_getinfo(request.handle, CURLINFO_RESPONSE_CODE, &status);
  if (outcome == CURLE_OK) return ExchangeResponse{.status = status, .body = std::move(transfer.body)};
  if (transfer.head_complete && status != 0) return ExchangeResponse{.status = status, .body = std::nullopt};
  std::string detail = curl_easy_strerror(outcome);
  if (error_text[0] != '\0') detail += std::string(": ") + error_text;
  return std::unexpected(TransportFailure{std::move(detail)});
}

Task<ExchangeResult> CurlTicketExchange::post(App& app, std::string ticket) {
  // The transfer blocks its thread for up to the time limit, so it runs on a
  // blocking worker and the task thread is free meanwhile.
  // The job and its task are named objects (see Task in
  // foundation/runtime.hpp).
  auto job = [self = shared_from_this(), ticket = std::move(ticket)] { return self->perform(ticket); };
  Task<ExchangeResult> transfer = app.runtime.blocking(std::move(job));
  ExchangeResult result = co_await std::move(transfer);
  co_return result;
}

}  // namespace korvel::whatsapp_browser
