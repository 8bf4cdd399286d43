#pragma once

// Printing a page through the desktop's print dialog.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace korvel::shell {

// Main thread. Shows the print dialog for `page` over `parent`; what the
// user chose there (printer, pages, paper) is offered again next time.
void print_page(WebKitWebView* page, GtkWindow* parent);

// Main thread. A page's own window.print() gets the same dialog, with the
// same remembered choices.
void handle_page_print(WebKitWebView* page);

}  // namespace korvel::shell
