// The hint markup the program's texts are written in (b, u, br, hr, IND x,
// IMG src="idx:n" or "file://...", FONT color="clred") turned into Qt rich
// text, and the wrapping of long plain lines inside such hints.
#pragma once

#include <QString>
#include <QStringList>

namespace kf {

// Qt rich text for a hint. Text between tags is taken as HTML (callers escape
// the values they put in). A line (up to <br>) that holds IND marks becomes a
// one-row table whose cells end at those x positions, in pixels; IMG
// "idx:n" shows images[n] (a source Qt's rich text can load, a resource path
// or a file URL), "file://path" a local file; other sources, unknown tags and
// out-of-range indexes are dropped.
QString TmsToRichText(const QString& text, const QStringList& images = {});

// Qt's colour text (#rrggbb) of a VCL colour name ("clRed", any case) or of
// "#rrggbb"; empty for anything else.
QString VclColorToHtml(const QString& name);

// Cuts text into lines of about maxColumns characters: a line ends after the
// last break character seen once it grows past maxColumns (a run with no
// break character stays whole).
QStringList WrapAtBreakChars(const QString& text, const QString& breakChars, int maxColumns);

}  // namespace kf
