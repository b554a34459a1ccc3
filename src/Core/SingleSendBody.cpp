#include "Core/SingleSendBody.h"

#include <algorithm>
#include <cstring>

SingleSendBody::SingleSendBody(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    // Unbuffered: every read goes to readData, so what has been read is what Qt took.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Qt never reads an empty body: the request is whole once its head has gone out.
    m_sentWhole = m_bytes.isEmpty();
}

bool SingleSendBody::seek(qint64 position)
{
    if (m_sentWhole && position < m_bytes.size()) {
        return false;
    }
    return QIODevice::seek(position);
}

bool SingleSendBody::reset()
{
    return !m_sentWhole && QIODevice::reset();
}

qint64 SingleSendBody::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::clamp(qint64(m_bytes.size()) - pos(), qint64(0), maxSize);
    std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
    m_sentWhole = m_sentWhole || pos() + count >= m_bytes.size();
    return count;
}
