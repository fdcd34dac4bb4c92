// A local https server for the update check's tests: its certificate is
// made by openssl at test time and is trusted only where a test hands it
// over, so nothing ever reaches the internet.
#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>

namespace kf::test {

// Two self-signed certificates for 127.0.0.1, made once per run: the server
// shows the first; the second is a stranger's.
struct TestCertificateSet {
    QSslCertificate Server;
    QSslKey ServerKey;
    QSslCertificate Stranger;
    bool Ok = false;
};

inline const TestCertificateSet& TestCertificates()
{
    static const TestCertificateSet made = [] {
        TestCertificateSet c;
        QTemporaryDir dir;
        auto make = [&](const QString& name, QSslCertificate& cert, QSslKey* key) {
            QProcess openssl;
            openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                                      "-subj", "/CN=127.0.0.1", "-addext",
                                      "subjectAltName=IP:127.0.0.1", "-keyout",
                                      dir.filePath(name + ".key"), "-out",
                                      dir.filePath(name + ".pem")});
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
                return false;
            QFile pem(dir.filePath(name + ".pem"));
            QFile keyFile(dir.filePath(name + ".key"));
            if (!pem.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
                return false;
            cert = QSslCertificate(&pem, QSsl::Pem);
            if (key)
                *key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
            return !cert.isNull() && (!key || !key->isNull());
        };
        c.Ok = make("server", c.Server, &c.ServerKey) && make("stranger", c.Stranger, nullptr);
        return c;
    }();
    return made;
}

// Answers every request with one canned response, or never (Silent).
class HttpsTestServer {
public:
    QByteArray Response;
    bool Silent = false;
    int Handshakes = 0;
    QList<QByteArray> Requests;

    bool Listen()
    {
        const TestCertificateSet& c = TestCertificates();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(c.Server);
        tls.setPrivateKey(c.ServerKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        QObject::connect(&m_server, &QSslServer::startedEncryptionHandshake, &m_server,
                         [this](QSslSocket*) { ++Handshakes; });
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection())
                Serve(s);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString Site() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

    static QByteArray Answer(const QByteArray& status, const QByteArray& body,
                             const QByteArray& headers = {})
    {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }

private:
    void Serve(QTcpSocket* s)
    {
        auto got = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, got] {
            *got += s->readAll();
            if (!got->contains("\r\n\r\n"))
                return;
            Requests << *got;
            if (Silent)
                return;
            s->write(Response);
            s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }

    QSslServer m_server;
};

}  // namespace kf::test
