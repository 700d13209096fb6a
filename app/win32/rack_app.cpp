#include "app/win32/rack_app.h"

#include "app/rack_window.h"
#include "app/win32/win32_rack_window.h"

int RunRackWindow(const std::optional<std::wstring>& file, const RackSettings& settings) {
    CWin32RackWindow window;
    if (!window.Create())
        return 1;
    int result = 0;
    {
        // The logic goes before its window: its destructor waits for the cards still running.
        CRackWindow rack(window, settings);
        window.SetEvents(&rack);
        rack.OnInit();
        window.Show();
        if (file) // a refused file's box comes over the open, empty window
            window.Post([&rack, &file] { rack.LoadCards(*file); });
        result = window.RunMessageLoop();
        window.SetEvents(nullptr);
    }
    return result;
}
