#include "app/win32/vx418app.h"

#include "app/vx418dlg.h"
#include "app/win32/win32_window.h"

vx418app theApp;

bool vx418app::InitInstance() {
    CWin32Window window;
    {
        vx418dlg dlg(window);
        dlg.SetStartAddress(m_strStartMac, m_strStartIp);
        window.Attach(dlg);
        // The dialog starts once its controls exist; a start-up failure ends it there (its box
        // already shown), before it is ever shown.
        window.RunModal([&dlg] { dlg.OnInitDialog(); });
        dlg.OnDestroy();
        window.Detach();
        // The dialog goes before its window: the link it owns may still report through it.
    }
    return false;
}
