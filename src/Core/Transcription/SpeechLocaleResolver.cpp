/*
 * Works out which recognition language to use and stores it in the settings. ensureConfigured asks
 * the engine for its supported locales and keeps the stored identifier when it is among them.
 * Otherwise it picks from a candidate list: the system's languages, then the preferred languages,
 * then en-US, with case-insensitive duplicates dropped. resolve matches each candidate in turn,
 * first by full identifier and then by languageKey. The setting is written only when the result
 * differs from the stored value, and the returned Resolution's flag says whether that happened.
 */
#include "Core/Transcription/SpeechLocaleResolver.h"

#include "Base/PreferredLanguages.h"
#include "Core/AppSettings.h"
#include "Core/DebugLog.h"
#include "Core/Transcription/TranscriptionEngine.h"

#include <QLocale>
#include <QProcessEnvironment>

namespace SpeechLocaleResolver {

namespace {

bool sameIdentifier(const QString &a, const QString &b)
{
    // Both sides pass through SpeechLocale::normalize before a case-insensitive compare, so
    // spellings that normalize alike count as equal.
    return SpeechLocale::normalize(a).compare(SpeechLocale::normalize(b), Qt::CaseInsensitive) == 0;
}

SpeechLocale storedOrCurrent(const std::optional<QString> &stored)
{
    return stored ? SpeechLocale(*stored) : SpeechLocale::current();
}

} // namespace

QCoro::Task<Resolution> ensureConfigured(std::shared_ptr<TranscriptionEngine> engine)
{
    co_return co_await ensureConfigured(std::move(engine), AppSettings::shared(), candidates());
}

QCoro::Task<Resolution> ensureConfigured(std::shared_ptr<TranscriptionEngine> engine,
                                         AppSettings &settings, QStringList candidates)
{
    const std::optional<QString> stored = settings.speechLocaleID();
    const QList<SpeechLocale> locales = co_await engine->supportedLocales();
    QStringList supported;
    for (const SpeechLocale &locale : locales) {
        supported.append(locale.bcp47Identifier());
    }

    // A supported stored choice wins even over a candidate that ranks higher, so a language the
    // user picked is never overridden.
    if (stored) {
        for (const QString &identifier : std::as_const(supported)) {
            if (sameIdentifier(identifier, *stored)) {
                co_return Resolution {SpeechLocale(*stored), false};
            }
        }
    }
    // With no supported list there is nothing to choose from: keep the stored or current locale,
    // write nothing, and report no change.
    if (supported.isEmpty()) {
        co_return Resolution {storedOrCurrent(stored), false};
    }

    const std::optional<QString> resolved = resolve(candidates, supported);
    // Only the first three candidates go into the log lines.
    const QString firstCandidates = candidates.mid(0, 3).join(u',');
    if (!resolved) {
        DebugLog::log(QStringLiteral("locale: no usable recognition language (candidates=")
                      + firstCandidates + QStringLiteral(" / supported=")
                      + supported.mid(0, 5).join(u',') + QStringLiteral(")"));
        co_return Resolution {storedOrCurrent(stored), false};
    }
    // The resolved identifier matches the stored one, so nothing is written.
    if (sameIdentifier(*resolved, stored.value_or(QString()))) {
        co_return Resolution {SpeechLocale(*resolved), false};
    }
    // This is the only place the setting is written, and the only path that returns true as the
    // Resolution's second field.
    settings.setSpeechLocaleID(*resolved);
    DebugLog::log(QStringLiteral("locale: recognition language set to ") + *resolved
                  + QStringLiteral(" (before=") + stored.value_or(QStringLiteral("unset"))
                  + QStringLiteral(" candidates=") + firstCandidates + QStringLiteral(")"));
    co_return Resolution {SpeechLocale(*resolved), true};
}

QStringList candidates()
{
    // The session's list without the application's own "AppleLanguages".
    const QStringList systemLanguages = PreferredLanguages::fromSources(
        {}, QProcessEnvironment::systemEnvironment(), QLocale::system().uiLanguages());
    return candidates(systemLanguages, PreferredLanguages::list());
}

// Order sets priority, and the first spelling of a duplicate is kept. For example, ["de-DE"] and
// ["de-de", "fr"] give ["de-DE", "fr", "en-US"].
QStringList candidates(const QStringList &systemLanguages, const QStringList &preferredLanguages)
{
    QStringList all = systemLanguages + preferredLanguages;
    all.append(QStringLiteral("en-US"));
    QStringList unique;
    for (const QString &identifier : std::as_const(all)) {
        if (!unique.contains(identifier, Qt::CaseInsensitive)) {
            unique.append(identifier);
        }
    }
    return unique;
}

// Underscores count as hyphens. The key is the lower-cased language, plus the second part only if
// it has four letters. So "zh_Hant_TW" gives "zh-hant" and "de-DE" gives "de"; an input made only
// of separators gives an empty key.
QString languageKey(const QString &identifier)
{
    QString separated = identifier;
    separated.replace(u'_', u'-');
    const QStringList parts = separated.split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return QString();
    }
    QString key = parts[0].toLower();
    if (parts.size() > 1 && parts[1].size() == 4) {
        key += u'-' + parts[1].toLower();
    }
    return key;
}

// Candidate order outranks supported order. For example, candidates ["de-AT"] and supported
// ["en-US", "de-DE"] have no exact match, but key "de" finds "de-DE".
std::optional<QString> resolve(const QStringList &candidates, const QStringList &supported)
{
    for (const QString &candidate : candidates) {
        for (const QString &identifier : supported) {
            if (sameIdentifier(identifier, candidate)) {
                return identifier;
            }
        }
        const QString key = languageKey(candidate);
        // A candidate without a language part can only match exactly, which was already tried.
        if (key.isEmpty()) {
            continue;
        }
        for (const QString &identifier : supported) {
            if (languageKey(identifier) == key) {
                return identifier;
            }
        }
    }
    return std::nullopt;
}

} // namespace SpeechLocaleResolver
