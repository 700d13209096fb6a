// The UPDATE HARDWARE button: choose a .jbc file, find its version, confirm, update.
#include "app/vx418dlg.h"

void vx418dlg::OnUpdateHardware() {}
