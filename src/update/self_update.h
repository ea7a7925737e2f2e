// The launcher replacing its own executable.
#pragma once

void deleteLeftoverOld();
