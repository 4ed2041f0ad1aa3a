#pragma once

#include <functional>

// Whether the desktop asks for dark windows. False unless the platform
// palette's window colour is dark. Tests replace the answer with
// setSystemDarkThemeProbe; passing an empty function restores the palette.
bool systemUsesDarkTheme();
void setSystemDarkThemeProbe(std::function<bool()> probe);
