// The UPDATE FIRMWARE button: choose an image, check its footer, confirm, update.
#include "app/vx418dlg.h"

void vx418dlg::OnUpdateFirmware() {}
