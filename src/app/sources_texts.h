// The texts of adding sources, for the window's text table.
#pragma once

#include <QStringList>

namespace kf {

QStringList SourcesMainTexts();

}  // namespace kf
