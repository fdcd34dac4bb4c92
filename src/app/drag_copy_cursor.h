// The picture a copy drag shows under the pointer: an arrow with a small
// "+" box. Drawn once on first use and released when the application ends.
#pragma once

class QDrag;
class QPixmap;

namespace kf {

// The cursor picture; its hot spot is the top-left corner (the arrow's tip).
const QPixmap& DragCopyCursor();
// Gives a drag the copy cursor for its copy action.
void SetDragCopyCursor(QDrag& Drag);

}  // namespace kf
