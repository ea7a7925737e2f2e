#include "update/http.h"

// Placeholder until the HTTP client lands.
void openHttpSession() {}
