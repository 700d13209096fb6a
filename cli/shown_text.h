// The rules for showing outside text live with the link's text; this name stays for the console
// code that includes it.
#pragma once

#include "link/shown_text.h"
