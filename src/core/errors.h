#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Errors raised inside event handlers. They travel up to the application object,
// which catches every error escaping a handler in one place and shows it in the
// error box (see app/application.cpp).
class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

// Raised by the media player component: a refused open, or an operation with no device open.
class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

// The silent kind: dropped by the error report without a box. The program never raises it.
class EAbort : public Exception {
public:
    EAbort()
        : Exception(QString())
    {
    }
};
