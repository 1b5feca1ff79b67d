#pragma once

// Chromium's DevTools protocol as the browser tests drive it: the targets
// (tabs, extension pages) over HTTP, and an expression evaluated in one of
// them over its WebSocket, its promise awaited.

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QWebSocket>

class DevTools
{
public:
    explicit DevTools(quint16 port = 0) : m_port(port) { m_net.setProxy(QNetworkProxy::NoProxy); }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    QJsonArray targets()
    {
        QNetworkReply* reply =
            m_net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(m_port))));
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        return list;
    }

    // The WebSocket of the first page whose URL starts with prefix.
    QString socketOf(const QString& prefix)
    {
        for (const QJsonValue& target : targets()) {
            if (target[QStringLiteral("type")].toString() == QStringLiteral("page") &&
                target[QStringLiteral("url")].toString().startsWith(prefix))
                return target[QStringLiteral("webSocketDebuggerUrl")].toString();
        }
        return {};
    }

    // The answer of one protocol method in the page whose URL starts with
    // prefix; an object with "error" when it cannot be had.
    QJsonObject call(const QString& prefix, const QString& method, const QJsonObject& params, int timeoutMs = 20000)
    {
        const QString socketUrl = socketOf(prefix);
        if (socketUrl.isEmpty())
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("no page at ") + prefix}};
        QWebSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        QJsonObject answer;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&answer](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("id")).toInt() == 1)
                answer = message;
        });
        socket.open(QUrl(socketUrl));
        if (!QTest::qWaitFor([&socket] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot connect to ") + socketUrl}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("id"), 1},
                                                                           {QStringLiteral("method"), method},
                                                                           {QStringLiteral("params"), params}})
                                                     .toJson(QJsonDocument::Compact)));
        (void)QTest::qWaitFor([&answer] { return !answer.isEmpty(); }, timeoutMs);
        socket.close();
        if (answer.isEmpty())
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("no answer to ") + method}};
        if (answer.contains(QStringLiteral("error")))
            return QJsonObject{{QStringLiteral("error"),
                                QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}};
        return answer.value(QStringLiteral("result")).toObject();
    }

    // The value of an expression in the page whose URL starts with prefix;
    // an object with "error" when it cannot be had.
    QJsonValue evaluate(const QString& prefix, const QString& expression, int timeoutMs = 20000)
    {
        const QJsonObject result = call(prefix, QStringLiteral("Runtime.evaluate"),
                                        {{QStringLiteral("expression"), expression},
                                         {QStringLiteral("awaitPromise"), true},
                                         {QStringLiteral("returnByValue"), true}},
                                        timeoutMs);
        if (result.contains(QStringLiteral("error")) || result.contains(QStringLiteral("exceptionDetails")))
            return QJsonObject{{QStringLiteral("error"),
                                QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact))}};
        return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }

private:
    quint16 m_port;
    QNetworkAccessManager m_net;
};
