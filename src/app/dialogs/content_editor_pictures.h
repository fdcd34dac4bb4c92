// The pictures of the titleset content editor, drawn at run time: the cell
// buttons in their four looks, and the kinds of lanes, files and streams.
#pragma once

#include <QPalette>
#include <QPixmap>
#include <QSize>

#include "app/QelTreeViewExt.h"

namespace kf {

enum TGlyph { G_REMOVE, G_VIDEO, G_AUDIO, G_SUBTITLE, G_DATA, G_OTHER };

// A button face of size with the kind's pictogram, in a look.
QPixmap CellButtonPicture(QSize size, TGlyph glyph, VTButtonState state, const QPalette& pal);
// The kind's pictogram at the left of size; arrow: a lane running on to the right.
QPixmap KindPicture(QSize size, TGlyph glyph, const QPalette& pal, bool arrow);

}  // namespace kf
