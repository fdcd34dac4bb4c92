// Bringing a top-level window to the front where the platform stacks windows.
#pragma once

class QWidget;

namespace kf {

// Whether the running platform plug-in stacks windows at all: the in-memory
// ones (offscreen, minimal) do not, and complain on standard error when asked.
bool PlatformStacksWindows();

// Raises Window (and, when Activate, gives it the focus) where that means something.
void RaiseWindow(QWidget* Window, bool Activate = false);

}  // namespace kf
