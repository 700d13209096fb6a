// The result codes moved to the command library, below the engine.
#pragma once

#include "commands/exit_codes.h"
