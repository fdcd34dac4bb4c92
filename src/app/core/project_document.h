// The project file: an XML document with the program's name and versions
// around the project tree. Shared by the window and the headless tools.
#pragma once

#include <QString>

#include "model/titlesets.h"

namespace kf {

class XmlPropertyFile;

inline constexpr const char* kProjectRootName = "Kinofold";  // root element and AppName
inline constexpr const char* kProjectExtension = ".Kfproj";
// Files written before this version cannot be read.
inline constexpr const char* kProjectMinVersion = "2.9.0.296";

// Writes AppName, AppVersion, AppMinVersion, then the project tree.
void WriteProjectDocument(XmlPropertyFile& file, const Tinput_titlesets& project,
                          const QString& appVersion);
// The document's AppName and AppVersion (empty when absent).
QString ReadProjectAppName(XmlPropertyFile& file);
QString ReadProjectAppVersion(XmlPropertyFile& file);

// A path written on Windows ("C:\Videos\a.avi", "\\server\share\a.avi") with
// '/' in place of '\'; any other name as it stands ('\' is a legal character
// in a Linux file name).
QString ConvertWindowsPath(const QString& path);
// Converts the template path and every source file and member name of the
// project that was written on Windows.
void ConvertWindowsPaths(Tinput_titlesets& project);

}  // namespace kf
