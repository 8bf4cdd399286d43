#include "shell/print.hpp"

namespace korvel::shell {

namespace {

// The user's last choices, for the life of the process.
GtkPrintSettings* last_settings = nullptr;
GtkPageSetup* last_page_setup = nullptr;

void remember(WebKitPrintOperation* operation) {
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
    g_object_ref(settings);
    if (last_settings != nullptr) g_object_unref(last_settings);
    last_settings = settings;
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
    g_object_ref(setup);
    if (last_page_setup != nullptr) g_object_unref(last_page_setup);
    last_page_setup = setup;
  }
}

void offer_last_choices(WebKitPrintOperation* operation) {
  if (last_settings != nullptr) webkit_print_operation_set_print_settings(operation, last_settings);
  if (last_page_setup != nullptr) webkit_print_operation_set_page_setup(operation, last_page_setup);
}

gboolean on_page_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer) noexcept {
  offer_last_choices(operation);
  // The engine's own dialog follows; its choices are kept once it is done.
  g_signal_connect(operation, "finished",
                   G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) noexcept { remember(op); }), nullptr);
  return FALSE;
}

}  // namespace

void print_page(WebKitWebView* page, GtkWindow* parent) {
  WebKitPrintOperation* operation = webkit_print_operation_new(page);
  offer_last_choices(operation);
  // The dialog runs its own loop until the user answers. A job that prints
  // goes on after it; the operation is let go once it is done.
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, parent);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    g_object_unref(operation);
    return;
  }
  remember(operation);
  g_signal_connect(operation, "finished",
                   G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) noexcept { g_object_unref(op); }),
                   nullptr);
}

void handle_page_print(WebKitWebView* page) {
  g_signal_connect(page, "print", G_CALLBACK(on_page_print), nullptr);
}

}  // namespace korvel::shell
