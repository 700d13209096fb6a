#include "app/qt/vx418app.h"

#include "app/qt/qt_window.h"
#include "app/vx418dlg.h"

vx418app theApp;

bool vx418app::InitInstance() {
    CQtWindow window;
    {
        vx418dlg dlg(window);
        dlg.SetStartAddress(m_strStartMac, m_strStartIp);
        window.Attach(dlg);
        dlg.OnInitDialog();
        // A start-up failure has already ended the dialog (its box was shown): it is never shown.
        if (!window.Ended())
            window.exec();
        dlg.OnDestroy();
        window.Detach();
        // The dialog goes before its window: the link it owns may still report through it.
    }
    return false;
}
