#include "update/self_update.h"

// Placeholder until self-update lands: nothing is ever left behind yet.
void deleteLeftoverOld() {}
