#pragma once

#include <QDir>
#include <QImage>
#include <QString>

// Keeps `frame` as "<name>.png" in the folder SONORVELLE_SCREEN_DIR names, for a look by eye;
// does nothing when the variable is not set.
inline void keepForALook(const QImage &frame, const QString &name)
{
    const QString dir = qEnvironmentVariable("SONORVELLE_SCREEN_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    frame.save(QStringLiteral("%1/%2.png").arg(dir, name));
}
