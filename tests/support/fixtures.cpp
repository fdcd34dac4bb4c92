#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace kf::test {

QString FixtureDir() { return QStringLiteral(KF_FIXTURE_DIR); }
QString DataDir() { return QStringLiteral(KF_TEST_DATA_DIR); }

ToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs)
{
    ToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("cannot start %1").arg(program).toUtf8();
        return r;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("%1 timed out").arg(program).toUtf8();
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString FixtureFileName(const QString& name, const QStringList& args)
{
    // Arguments joined with a separator that no argument contains.
    const QByteArray key = args.join(QChar(0)).toUtf8();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(12));
    const int slash = int(name.lastIndexOf(QLatin1Char('/')));
    const QString folder = name.left(slash + 1);
    const QFileInfo info(name.mid(slash + 1));
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    return folder + base + QLatin1Char('-') + hash +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

namespace {

// FixtureDir()/name becomes a link to the hashed file, for tests that reach a
// fixture by its plain name. Replaced atomically.
void LinkPlainName(const QString& name, const QString& hashedName)
{
    const QString link = FixtureDir() + QLatin1Char('/') + name;
    const QString tmp = QFileInfo(link).path() + QStringLiteral("/.tmp-link-") +
                        QUuid::createUuid().toString(QUuid::Id128);
    const QString target = QFileInfo(hashedName).fileName();  // same folder
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(tmp).constData()) != 0)
        return;
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(link).constData()) != 0)
        QFile::remove(tmp);
}

}  // namespace

QString FfmpegFixture(const QString& name, const QStringList& args)
{
    QDir().mkpath(FixtureDir());
    const QString plain = FixtureDir() + QLatin1Char('/') + name;
    if (args.isEmpty() && QFileInfo::exists(plain)) {
        const QString target = QFileInfo(plain).symLinkTarget();
        return target.isEmpty() ? plain : target;
    }
    const QString hashedName = FixtureFileName(name, args);
    const QString target = FixtureDir() + QLatin1Char('/') + hashedName;
    QDir().mkpath(QFileInfo(target).path());
    if (QFileInfo::exists(target)) {
        if (!QFileInfo::exists(plain))
            LinkPlainName(name, hashedName);
        return target;
    }
    const QString suffix = QFileInfo(name).suffix();
    const QString tmp = FixtureDir() + QStringLiteral("/.tmp-") +
                        QUuid::createUuid().toString(QUuid::Id128) +
                        (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    QStringList all{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                    QStringLiteral("error")};
    all << args << tmp;
    const ToolResult r = RunTool(QStringLiteral("ffmpeg"), all);
    if (!r.ok()) {
        QFile::remove(tmp);
        ADD_FAILURE() << "ffmpeg failed for fixture " << name.toStdString() << ": "
                      << r.err.toStdString();
        return {};
    }
    // rename() replaces atomically; a concurrent generator simply wins or loses.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(tmp);
        if (!QFileInfo::exists(target)) {
            ADD_FAILURE() << "cannot place fixture " << name.toStdString();
            return {};
        }
    }
    LinkPlainName(name, hashedName);
    return target;
}

QString DerivedFixture(const QString& source, const QString& tag,
                       const std::function<QByteArray(const QByteArray&)>& change)
{
    if (source.isEmpty())
        return {};
    const QFileInfo info(source);
    const QString target = FixtureDir() + QLatin1Char('/') + info.completeBaseName() +
                           QLatin1Char('-') + tag + QLatin1Char('.') + info.suffix();
    if (QFileInfo::exists(target))
        return target;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read fixture " << source.toStdString();
        return {};
    }
    const QByteArray bytes = change(in.readAll());
    if (bytes.isEmpty()) {
        ADD_FAILURE() << "fixture " << source.toStdString() << " has not the shape for " << tag.toStdString();
        return {};
    }
    const QString tmp = FixtureDir() + QStringLiteral("/.tmp-") +
                        QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.') +
                        info.suffix();
    QFile out(tmp);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        QFile::remove(tmp);
        ADD_FAILURE() << "cannot write fixture " << target.toStdString();
        return {};
    }
    out.close();
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(tmp);
        if (!QFileInfo::exists(target)) {
            ADD_FAILURE() << "cannot place fixture " << target.toStdString();
            return {};
        }
    }
    return target;
}

QString FileSha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return {};
    return QString::fromLatin1(h.result().toHex());
}

}  // namespace kf::test
