#include "ini/graphics_ini.h"

// Placeholder until the graphics INI placement lands: no local copy counts as marked.
bool isMarkedGraphicsIniEntry(const std::string&) { return false; }
