// The rack window as the Windows program runs it (vx418utility.exe --cards [FILE]): the
// window, its logic on the many-cards engine, and the cards file loaded once it shows.
#pragma once

#include <optional>
#include <string>

struct RackSettings;

// Shows the rack window until it is closed; file: the cards file to load, or none for an empty table.
int RunRackWindow(const std::optional<std::wstring>& file, const RackSettings& settings);
