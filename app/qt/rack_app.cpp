#include "app/qt/rack_app.h"

#include "app/qt/qt_rack_window.h"
#include "app/rack_window.h"

#include <QApplication>
#include <QTimer>

int RunRackWindow(const std::optional<std::wstring>& file, const RackSettings& settings) {
    CQtRackWindow window;
    // The logic goes before its window: its destructor waits for the cards still running.
    CRackWindow rack(window, settings);
    window.SetEvents(&rack);
    rack.OnInit();
    window.show();
    if (file) // a refused file's box comes over the open, empty window
        QTimer::singleShot(0, &window, [&rack, &file] { rack.LoadCards(*file); });
    const int result = QApplication::exec();
    window.SetEvents(nullptr);
    return result;
}
