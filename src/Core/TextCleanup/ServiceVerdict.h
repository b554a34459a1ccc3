#pragma once

#include "Core/TextCleanup/CleanupVerdict.h"
#include "Core/TextCleanup/EditContract.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The cloud service's text measured in characters and, where it is an edit of the user's words,
// judged by the fidelity guard. A reply may hold a megabyte of text, which takes long enough to
// count and judge that the cloud clients do it on the thread pool: the main thread goes on, and
// the caller compares its session once the wait is over.
struct ServiceVerdict
{
    qsizetype characters = 0;
    CleanupVerdict verdict;

    // Without a contract (an answer, a translation: no edit of the words) the text is accepted.
    static ServiceVerdict judge(const QString &raw, const QString &text,
                                std::optional<EditContract> contract);
    // The same on the thread pool.
    static QCoro::Task<ServiceVerdict> judgeInBackground(QString raw, QString text,
                                                         std::optional<EditContract> contract);
};
