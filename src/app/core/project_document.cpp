#include "app/core/project_document.h"

#include <QRegularExpression>

#include "foundation/U_FileCluster.h"
#include "platform/property_files.h"

namespace kf {

namespace {
const QString kAppName = QStringLiteral("AppName");
const QString kAppVersion = QStringLiteral("AppVersion");
const QString kAppMinVersion = QStringLiteral("AppMinVersion");
}  // namespace

void WriteProjectDocument(XmlPropertyFile& file, const Tinput_titlesets& project,
                          const QString& appVersion)
{
    file.WriteValue(QString(), kAppName, QString::fromLatin1(kProjectRootName));
    file.WriteValue(QString(), kAppVersion, appVersion);
    file.WriteValue(QString(), kAppMinVersion, QString::fromLatin1(kProjectMinVersion));
    SaveProjectTree(file, project);
}

QString ReadProjectAppName(XmlPropertyFile& file)
{
    return file.ReadValue(QString(), kAppName).value_or(QString());
}

QString ReadProjectAppVersion(XmlPropertyFile& file)
{
    return file.ReadValue(QString(), kAppVersion).value_or(QString());
}

QString ConvertWindowsPath(const QString& path)
{
    static const QRegularExpression windows(QStringLiteral(R"(^([A-Za-z]:\\|\\\\))"));
    if (!windows.match(path).hasMatch())
        return path;
    QString converted = path;
    converted.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return converted;
}

void ConvertWindowsPaths(Tinput_titlesets& project)
{
    project.menu_template_file = ConvertWindowsPath(project.menu_template_file);
    for (int t = 0; t < project.Count(); ++t) {
        Tinput_files& files = project.GetTitleset(t)->FileSet();
        for (int f = 0; f < files.Count(); ++f) {
            Tinput_file* file = files.GetItem(f);
            if (!file)
                continue;
            file->file_name = ConvertWindowsPath(file->file_name);
            TFileCluster& cluster = file->File_Cluster();
            cluster.SetPath(ConvertWindowsPath(cluster.Path()));
            for (int a = 0; a < cluster.Count(); ++a)
                cluster.Atoms(a).SetFileName(ConvertWindowsPath(cluster.Atoms(a).FileName()));
        }
    }
}

}  // namespace kf
