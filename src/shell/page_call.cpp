#include "shell/page_call.hpp"

#include <atomic>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/calls_in_flight.hpp"
#include "bridge/page_call.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_ref.hpp"

namespace korvel::shell {

namespace {

void unref_reply(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

// One page promise waiting for its answer. Whoever answers first wins; every
// later answer is ignored. The engine objects are held until the answer has
// been given on the main thread.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
 public:
  // Main thread.
  PendingReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCValue* message,
               std::shared_ptr<ShellWebView> caller)
      : shell_(shell),
        reply_(shell.main(), webkit_script_message_reply_ref(reply)),
        context_(shell.main(), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
        caller_(std::move(caller)) {}

  // Main thread, once, right after construction. Until it is answered the
  // call counts as in flight for its view, so that a page that goes away
  // gets it answered at once.
  void track(std::shared_ptr<CallsInFlight> in_flight) {
    in_flight_ = std::move(in_flight);
    ticket_ = in_flight_->track([weak = weak_from_this()](const CommandResult& result) {
      if (auto self = weak.lock()) self->answer(result);
    });
  }

  // Main thread: brackets the message handler's own work on the call.
  void enter_handler() noexcept { in_handler_ = true; }
  void leave_handler() noexcept { in_handler_ = false; }

  // Any thread, once. The JSON text is made here, on the answering task's
  // thread, so a large result costs the main thread nothing but the hand-over.
  void answer(CommandResult result) noexcept {
    if (answered_.exchange(true)) return;
    if (in_flight_) in_flight_->done(ticket_);
    try {
      PageAnswer reply;
      try {
        reply = page_answer(std::move(result));
      } catch (...) {
        // The page still gets an answer when its result cannot be written out.
        reply = {false, "the client could not send the answer"};
      }
      // A refusal decided inside the message handler is given there: the
      // engine takes a reply during its own signal, and the page is spared a
      // turn of the event loop.
      // The thread is tested first: the flag is the main thread's own.
      if (shell_.main().on_main_thread() && in_handler_) {
        deliver(std::move(reply));
        return;
      }
      auto self = shared_from_this();
      // When the event loop has ended there is no page left to answer.
      shell_.main().post([self, reply = std::move(reply)]() mutable { self->deliver(std::move(reply)); });
    } catch (...) {
    }
  }

 private:
  // Main thread. A view that is gone has no promise left to settle: the
  // answer is dropped and the engine objects released. A view whose page
  // went with its web process still takes the answer; the engine drops it,
  // since the promise it belonged to ended with that process.
  void deliver(PageAnswer answer) {
    // The engine objects go here, on the main thread, whichever thread drops
    // the last hold on this call: a release from a task thread would cost the
    // main thread two more turns of its loop.
    struct Release {
      PendingReply& self;
      ~Release() {
        self.reply_.reset();
        self.context_.reset();
      }
    } release{*this};
    if (caller_->widget() == nullptr) return;
    if (answer.ok) {
      // From bytes of a known length: for megabytes of ASCII, several times
      // faster than from a C string. The bytes own the text until the engine
      // has made its string of it.
      std::string* text = nullptr;
      try {
        text = new std::string(std::move(answer.text));
      } catch (...) {
        webkit_script_message_reply_return_error_message(reply_.get(),
                                                         "the client could not send the answer");
        return;
      }
      GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), delete_string, text);
      JSCValue* value = jsc_value_new_string_from_bytes(context_.get(), bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply_.get(), value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_.get(), answer.text.c_str());
    }
  }

  GtkShell& shell_;
  MainRefOf<WebKitScriptMessageReply, unref_reply> reply_;
  MainRef<JSCContext> context_;
  std::shared_ptr<ShellWebView> caller_;
  std::shared_ptr<CallsInFlight> in_flight_;
  std::uint64_t ticket_ = 0;
  std::atomic<bool> answered_{false};
  // Read and written on the main thread only (answer() tests the thread first).
  bool in_handler_ = false;
};

struct PageCalls {
  App& app;
  GtkShell& shell;
  std::shared_ptr<ShellWebView> caller;
  PageKey key;
  InvokeHandler invoke;
  std::shared_ptr<CallsInFlight> in_flight;
};

void free_page_calls(gpointer data, GClosure*) noexcept { delete static_cast<PageCalls*>(data); }

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) noexcept {
  auto& calls = *static_cast<PageCalls*>(data);
  std::shared_ptr<PendingReply> pending;
  try {
    pending = std::make_shared<PendingReply>(calls.shell, reply, message, calls.caller);
    pending->track(calls.in_flight);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the client could not take the call");
    return TRUE;
  }
  pending->enter_handler();
  struct Leave {
    PendingReply& pending;
    ~Leave() { pending.leave_handler(); }
  } leave{*pending};
  try {
    if (!jsc_value_is_string(message)) {
      pending->answer(std::unexpected("invalid page call: the message is not JSON text"));
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    auto call = parse_page_call(text ? std::string_view(text.get()) : std::string_view(), calls.key);
    if (!call) {
      pending->answer(std::unexpected(call.error()));
      return TRUE;
    }
    call->caller = calls.caller;
    calls.invoke(calls.app, std::move(*call),
                 [pending](CommandResult result) { pending->answer(std::move(result)); });
  } catch (...) {
    pending->answer(std::unexpected("the client could not take the call"));
  }
  return TRUE;
}

}  // namespace

std::shared_ptr<CallsInFlight> connect_page_calls(WebKitUserContentManager* manager, App& app,
                                                  GtkShell& shell, std::shared_ptr<ShellWebView> caller,
                                                  PageKey key, InvokeHandler invoke) {
  const std::string name(bridge_handler_name);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr))
    return nullptr;
  auto in_flight = std::make_shared<CallsInFlight>();
  auto* calls = new PageCalls{app, shell, std::move(caller), std::move(key), std::move(invoke), in_flight};
  g_signal_connect_data(manager, ("script-message-with-reply-received::" + name).c_str(),
                        G_CALLBACK(on_page_call), calls, free_page_calls, GConnectFlags{});
  return in_flight;
}

}  // namespace korvel::shell
