/* LD_PRELOAD library for the start-up failure test: libcurl's easy handle
 * cannot be made, as when the system is out of memory, so the client's pane
 * cannot build its HTTP client. */
#include <stddef.h>

void *curl_easy_init(void) { return NULL; }
