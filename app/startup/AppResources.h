#pragma once

// Registers the resources compiled into the application library (icons,
// defaults). The program and tests that need them call it once, after the
// application object exists.
void tintaraInitResources();
