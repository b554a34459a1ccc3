#pragma once

#include "Core/SpeechEnginePreparer.h"
#include "Core/UsageEventQueue.h"
#include "Core/VocabularyMigrator.h"
#include "Platform/LoginItem.h"

// The services the settings are made with, each doing nothing, for benchmarks that need real
// settings and nothing else of the application.
struct QuietAppServices
    : VocabularyMigrator
    , UsageEventQueue
    , SpeechEnginePreparer
    , LoginItem
{
    void migrateIfNeeded(const QStringList &, const QList<Replacement> &) override { }
    void clearQueue() override { }
    QCoro::Task<> prepare(std::optional<QString>) override { co_return; }
    void prepareHints(std::optional<QString>, QStringList) override { }
    bool registerItem(QString &) override { return true; }
    bool unregisterItem(QString &) override { return true; }
};
