#pragma once

#include <QByteArray>
#include <QIODevice>

// The body of a request that must reach the service at most once (a POST or a PUT: a dictation
// transcribed and counted, a blob stored), handed to Qt's network layer to read.
//
// Qt 6.4's HTTP/1 layer sends a request again, unasked and whatever its method, when the
// connection closes while it waits for the answer (a kept-alive connection the service closed, a
// service that went away mid-request, at times even an answer whose end is the close); to do so
// it rewinds the body. No setting turns that off, but the rewind can be refused: once the body
// has been read to its end (an empty one at once) it may have reached the service, so this body
// refuses it, and Qt ends the reply with ContentReSendError instead of sending it twice. A rewind
// before the end is allowed: the service cannot act on a body it has not got whole.
//
// The reply's thread; the device must live as long as the reply (make it the reply's child).
class SingleSendBody : public QIODevice
{
public:
    explicit SingleSendBody(QByteArray bytes, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    bool seek(qint64 position) override;
    // False once the whole body has been read.
    bool reset() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    bool m_sentWhole = false;
};
